#include "services/DataFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "config/Launcher.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "util/Error.h"
#include "util/Files.h"
#include "util/Text.h"

namespace tarnholm {

namespace {

std::mutex instanceMutex;

// A name beside the settings file that no other launcher process writes at the same moment:
// the file's name, ".", decimal digits, ".tmp".
std::filesystem::path temporaryBeside(const std::filesystem::path& file) {
    std::random_device random;
    const std::string suffix = std::to_string(random()) + std::to_string(random());
    return file.parent_path() / (file.filename().string() + "." + suffix + ".tmp");
}

bool isTemporaryOf(const std::string& name, const std::string& fileName) {
    const std::string head = fileName + ".", tail = ".tmp";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail))
        return false;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A save cut off by the launcher's end leaves its temporary file, an encrypted copy of the token.
void removeStaleTemporaries(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    const std::string fileName = paths::nativeText(file.filename());
    std::error_code error;
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (isTemporaryOf(paths::nativeText(it->path().filename()), fileName) &&
            it->symlink_status(ignored).type() == fs::file_type::regular)
            fs::remove(it->path(), ignored);
    }
}

// The whole file, or no value when it cannot be read.
}  // namespace

std::shared_ptr<DataFile> DataFile::instance;

DataFile::DataFile() : dataFile(paths::join(config::Launcher::localPath, "data")) {
    removeStaleTemporaries(paths::fsPath(dataFile));
    load();
}

std::shared_ptr<DataFile> DataFile::getInstance() {
    std::lock_guard lock(instanceMutex);
    return instance;
}

void DataFile::setInstance(std::shared_ptr<DataFile> store) {
    std::lock_guard lock(instanceMutex);
    instance = std::move(store);
}

void DataFile::load() {
    std::lock_guard lock(mutex);
    const std::filesystem::path file = paths::fsPath(dataFile);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        create();
        return;
    }
    try {
        const std::optional<std::string> bytes = util::readWhole(file);
        if (!bytes || !text::isValidUtf8(*bytes)) throw TarnholmError("settings file unreadable");
        const std::optional<std::string> plain = encryption.decrypt(*bytes);
        if (!plain) throw TarnholmError("settings file does not decrypt");
        data = json::parseObject(*plain);
        // A full ordered object copies all its members to grow (their names are const): room
        // for the four settings now, so that adding them copies none of the file's own.
        data.get_ref<json::Json::object_t&>().reserve(data.size() + 4);
        verify();
    } catch (const std::exception&) {
        // Another machine's or user's file, or a damaged one: the defaults replace it.
        create();
    }
}

void DataFile::create() {
    std::lock_guard lock(mutex);
    data = json::Json::object();
    verify();
    save();
}

void DataFile::verify() {
    std::lock_guard lock(mutex);
    addIfNotExist(JAVA_PATH);
    addIfNotExist(MAX_RAM, "6144");
    addIfNotExist(VERSION);
    addIfNotExist(TOKEN);
}

void DataFile::addIfNotExist(const std::string& key) {
    addIfNotExist(key, "");
}

void DataFile::addIfNotExist(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex);
    if (!data.contains(key)) data[key] = value;
}

void DataFile::set(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex);
    data[key] = value;
}

void DataFile::setAndSave(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex);
    set(key, value);
    save();
}

void DataFile::save() {
    std::lock_guard lock(mutex);
    // A value that is not valid UTF-8 is stored with replacement characters, not lost whole.
    const std::string plain = json::dump(data);
    const std::optional<std::string> cipherText = encryption.encrypt(plain);
    if (!cipherText) throw TarnholmError("the settings cannot be encrypted");

    // Written beside the file, flushed to disk and renamed over it, so that an interrupted save
    // or a power loss leaves either the old file or the new one. Only the player may read it:
    // it holds the token. A failed write is ignored.
    const std::filesystem::path file = paths::fsPath(dataFile);
    const std::filesystem::path temporary = temporaryBeside(file);
    if (!platform::writeOwnerOnlyFile(paths::nativeText(temporary), *cipherText) ||
        !platform::replaceFile(paths::nativeText(temporary), paths::nativeText(file))) {
        std::error_code error;
        std::filesystem::remove(temporary, error);
    }
}

std::optional<std::string> DataFile::getValue(const std::string& key) const {
    std::lock_guard lock(mutex);
    return json::textOrNone(data, key);
}

}  // namespace tarnholm
