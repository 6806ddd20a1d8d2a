/*
 * Brings the game folder in line with the file list of the version description, on a thread of its
 * own. initialize() fills remote from the list and local from a scan with checksums; decide() then
 * strikes from remote what may stay and deletes what may not, and update() downloads whatever
 * remains in remote. Both maps hold views into the JSON tree or mappedTexts, so these must live as
 * long as the maps. Progress runs through setStage() on one scale from 0 to 100.
 */
#include "services/Updater.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "net/Http.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/Ui.h"
#include "util/Error.h"
#include "util/Owned.h"
#include "util/Text.h"

namespace fs = std::filesystem;

namespace tarnholm {

namespace {

constexpr size_t HASH_BUFFER = 64 * 1024;

// "000a" gives "a" and "0000" gives "0", so a checksum of zeros keeps one digit. An empty text
// stays empty and therefore never equals a real digest.
std::string_view stripLeadingZeros(std::string_view s) {
    const size_t first = s.find_first_not_of('0');
    if (first == std::string_view::npos) return s.empty() ? s : "0";
    return s.substr(first);
}

// The result is a view into the caller's hex array and must not outlive it. The high half of each
// byte comes first, so a digest starting with byte 0x0A is written "0a..." and returned as "a...".
std::string_view hexText(const unsigned char (&digest)[16], char (&hex)[32]) {
    static const char* HEX = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) {
        hex[2 * i] = HEX[digest[i] >> 4];
        hex[2 * i + 1] = HEX[digest[i] & 0xF];
    }
    return stripLeadingZeros(std::string_view(hex, sizeof hex));
}

using json::arrayMember;

}  // namespace

// ---- Digest

struct Updater::Digest {
    util::Owned<EVP_MD, EVP_MD_free> md;
    util::Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx;
};

Updater::Updater(const std::string& localPath_, std::shared_ptr<const json::Json> versionFile_)
    : localPath(localPath_), versionFile(std::move(versionFile_)) {
    // A failure is stored instead of thrown, so the object can still be built and init() can
    // report it. md5Digest is set only after both parts exist, so a non-null pointer means both
    // can be used.
    try {
        auto d = std::make_unique<Digest>();
        d->md.reset(EVP_MD_fetch(nullptr, "MD5", nullptr));
        if (!d->md) throw TarnholmError("MD5 is not available");
        d->ctx.reset(EVP_MD_CTX_new());
        if (!d->ctx) throw TarnholmError("MD5 is not available");
        md5Digest = std::move(d);
    } catch (const std::exception&) {
        md5Failure = std::current_exception();
    }
}

Updater::~Updater() = default;

void Updater::init() {
    if (!md5Failure) return;
    try {
        std::rethrow_exception(md5Failure);
    } catch (const std::exception& e) {
        onError(e, "[U1]");
    }
}

// ---- Helpers

std::string Updater::replacePattern(const std::string& pattern) {
    std::string s = text::replaceAll(pattern, "/", "\\");
    s = text::replaceAll(s, "\\", "\\\\");
    // With "**" the expression is tied to the start of the path only; without it the end is tied
    // too, so the pattern has to cover the whole path.
    if (s.find("**") != std::string::npos) return "^" + text::replaceAll(s, "**", "[\\s\\S]*");
    return "^" + s + "$";
}

Pattern Updater::compileIgnorePattern(const std::string& pattern) {
    return Pattern(replacePattern(pattern), Pattern::LetterCase::IgnoreAscii);
}

std::string Updater::checksumText(const unsigned char (&digest)[16]) {
    char hex[32];
    return std::string(hexText(digest, hex));
}

// Stripping both sides lets a list that drops leading zeros match one that keeps them: "0AB"
// equals "ab".
bool Updater::sameChecksum(std::string_view a, std::string_view b) {
    return text::equalsIgnoreCase(stripLeadingZeros(a), stripLeadingZeros(b));
}

std::string Updater::fileAddress(const std::string& base, const std::string& relativePath) {
    // Form encoding writes a space as "+" and a slash as "%2F", and the next steps turn both into
    // what a URL path needs: "mods\a b.jar" ends as "mods/a%20b.jar". A real plus sign is "%2B" by
    // then and is not touched. The base must already end with "/".
    std::string encoded = text::formEncode(text::replaceAll(relativePath, "\\", "/"));
    encoded = text::replaceAll(encoded, "+", "%20");
    encoded = text::replaceAll(encoded, "%2F", "/");
    return base + encoded;
}

// Streams the file through a bounded buffer, so memory stays flat whatever the file's size. The
// buffer is made once per run: a scan of many small files would otherwise spend its time
// allocating and clearing buffers.
std::string_view Updater::fileChecksum(const fs::path& file, char (&hex)[32]) {
    if (!md5Digest) throw TarnholmError("MD5 is not available");
    if (!hashBuffer) hashBuffer = std::make_unique_for_overwrite<char[]>(HASH_BUFFER);
    platform::InputFile in(file);
    if (!in.isOpen()) throw TarnholmError("cannot read " + paths::nativeText(file));
    EVP_MD_CTX* ctx = md5Digest->ctx.get();
    // Initialising again resets the shared context, so a file that failed halfway leaves nothing
    // behind in the next digest. With one context and one buffer, only one file can be hashed at a
    // time.
    if (EVP_DigestInit_ex(ctx, md5Digest->md.get(), nullptr) != 1)
        throw TarnholmError("MD5 failed");
    char* const buffer = hashBuffer.get();
    for (;;) {
        const std::ptrdiff_t n = in.read(buffer, HASH_BUFFER);
        // A negative count is a read error and must not pass for the end of the file, or a partial
        // digest would count as the checksum.
        if (n < 0) throw TarnholmError("cannot read " + paths::nativeText(file));
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n)) != 1)
            throw TarnholmError("MD5 failed");
    }
    unsigned char digest[16];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length != 16)
        throw TarnholmError("MD5 failed");
    return hexText(digest, hex);
}

// ---- TextStore

std::string_view Updater::TextStore::keep(std::string_view text) {
    constexpr size_t BLOCK = 64 * 1024;
    // A filled block is never enlarged or moved, which keeps earlier views valid. With 60,000 of
    // 65,536 bytes used, a text of 6,000 does not fit the remaining 5,536 and starts a new block;
    // a text larger than a block gets one of its own size.
    if (text.size() > room - used) {
        room = std::max(BLOCK, text.size());
        blocks.push_back(std::make_unique_for_overwrite<char[]>(room));
        used = 0;
    }
    char* const start = blocks.back().get() + used;
    std::copy(text.begin(), text.end(), start);
    used += text.size();
    return {start, text.size()};
}

// Every view handed out dangles after this, so the maps that hold such views have to be emptied
// first, as initialize() does.
void Updater::TextStore::clear() {
    blocks.clear();
    used = room = 0;
}

// ---- The run

void Updater::verifyFiles(bool force) {
    // The captured shared pointer keeps the object alive until the thread is done. It is null when
    // no shared_ptr owns the object, and then the caller must keep it alive. The maps are not
    // locked, so runs must not overlap.
    platform::startThread([this, self = weak_from_this().lock(), force] { run(force); });
}

void Updater::run(bool force) {
    // A failure that no step handles ends the run quietly where it happened.
    try {
        initialize();
        int counter = 0;
        const double total = static_cast<double>(local.size());
        // All local files are decided before update() starts, because only then does remote hold
        // exactly the files to fetch. An empty folder skips the loop, so the division by total is
        // never reached with zero.
        for (const auto& [path, checksum] : local) {
            ++counter;
            decide(path, checksum, force);
            setStage(2, counter / total);
        }
        update();
    } catch (...) {
    }
    // These two lines follow the catch, so the buffer is released and the end is signalled after a
    // failed run as well.
    hashBuffer.reset();
    runEnded();
}

void Updater::initialize() {
    setStage(1, 0.0);
    minecraftFolder = paths::join(localPath, "minecraft");
    // The maps go first because their keys and values point into mappedTexts and the old tree.
    // mappedFile then holds its own share of the tree that the new views refer to.
    local.clear();
    remote.clear();
    mappedTexts.clear();
    mappedFile = versionFile;
    ignoreReplace.clear();
    ignoreDelete.clear();

    // A member of the file list as text; anything but a scalar stops the run. Strings are viewed
    // where the tree holds them.
    auto entryText = [this](const json::Json& entry, const std::string& key) -> std::string_view {
        const auto it = entry.find(key);
        if (it != entry.end() && it->is_string()) return it->get_ref<const std::string&>();
        return mappedTexts.keep(json::text(entry, key));
    };
    const json::Json& files = arrayMember(*mappedFile, "files");
    remote.reserve(files.size());
    for (const auto& entry : files) {
        if (!entry.is_object()) throw TarnholmError("a \"files\" entry is not an object");
        const std::string_view path = entryText(entry, "path");
        // If the list names a path twice, the checksum of the later entry counts.
        remote[path] = entryText(entry, "checksum");
    }
    setStage(1, 0.2);
    // A pattern that is not text ends the run here, before decide() has deleted anything.
    for (const auto& p : arrayMember(*versionFile, "ignore_replace")) {
        const auto t = json::scalarText(p);
        if (!t) throw TarnholmError("an ignore pattern is not text");
        ignoreReplace.push_back(compileIgnorePattern(*t));
    }
    setStage(1, 0.4);
    for (const auto& p : arrayMember(*versionFile, "ignore_delete")) {
        const auto t = json::scalarText(p);
        if (!t) throw TarnholmError("an ignore pattern is not text");
        ignoreDelete.push_back(compileIgnorePattern(*t));
    }
    setStage(1, 0.6);

    // The scan mostly finds the listed files: room for them at once, so that the map is not
    // rebuilt as it grows.
    local.reserve(remote.size());
    const fs::path root = paths::fsPath(minecraftFolder);
    std::error_code ec;
    // An error here is not examined, because opening the iterator on a folder that is still
    // missing fails and is reported below.
    if (!fs::is_directory(root, ec)) fs::create_directories(root, ec);
    setStage(1, 0.8);

    const std::string rootText = paths::nativeText(root);
    try {
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
        if (ec) throw fs::filesystem_error("cannot open the game folder", root, ec);
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // A separate error variable keeps a failed type query from overwriting ec, which tells
            // after the loop whether the scan itself broke off.
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            try {
                const std::string full = paths::nativeText(it->path());
                // The path must be the root, a separator and at least one more character. With the
                // root "C:\g\minecraft" of 14 characters, the cut at 15 turns
                // "C:\g\minecraft\mods\a.jar" into "mods\a.jar", the form decide() looks up in
                // remote.
                if (full.size() <= rootText.size() + 1 ||
                    full.compare(0, rootText.size(), rootText) != 0)
                    throw TarnholmError("cannot form the relative path of " + full);
                char hex[32];
                const std::string_view checksum = fileChecksum(it->path(), hex);
                const std::string path = paths::fromNative(full.substr(rootText.size() + 1));
                // The path and checksum live only for this pass of the loop, so both are copied
                // into mappedTexts before the map keeps views of them.
                local[mappedTexts.keep(path)] = mappedTexts.keep(checksum);
            } catch (const std::exception& e) {
                // A file that cannot be hashed is reported and left out of local. If it is listed,
                // it stays in remote and is downloaded again.
                onError(e, "[U2]");
            }
        }
        // A failing increment() makes the iterator equal to the end, so the loop can finish
        // without reaching its own check; ec tells a broken scan from a complete one.
        if (ec) throw fs::filesystem_error("cannot scan the game folder", root, ec);
    } catch (const fs::filesystem_error& e) {
        onError(e, "[U3]");
        return;
    }
    setStage(1, 1.0);
}

void Updater::decide(std::string_view path, std::string_view checksum, bool force) {
    const auto listed = remote.find(path);
    auto found = [path](const std::vector<Pattern>& patterns) {
        const std::string text(path);
        for (const auto& p : patterns)
            if (p.find(text)) return true;
        return false;
    };
    // Erasing an entry from remote means the local file stays; leaving it there means a download.
    // A changed file is kept only if "ignore_replace" names it and the run is not forced,
    // otherwise it is deleted and fetched anew.
    if (listed != remote.end()) {
        if (sameChecksum(checksum, listed->second)) {
            remote.erase(listed);
        } else if (force) {
            deleteFile(std::string(path));
        } else if (found(ignoreReplace)) {
            remote.erase(listed);
        } else {
            deleteFile(std::string(path));
        }
    } else if (!found(ignoreDelete)) {
        // A forced run too keeps what "ignore_delete" names: the player's worlds and pictures.
        deleteFile(std::string(path));
    }
}

void Updater::deleteFile(const std::string& relativePath) {
    const std::string file = paths::join(minecraftFolder, relativePath);
    std::error_code ec;
    // When nothing was removed, because the file was absent or could not be deleted, the folders
    // are left alone too.
    if (!fs::remove(paths::fsPath(file), ec) || ec) return;
    std::string folder = paths::parent(file);
    // Climbs from the deleted file and removes each folder that has become empty: after
    // "mods\x\a.jar" first "mods\x", then "mods", and at last even the game folder itself. The
    // first folder with content ends it.
    while (!folder.empty() && folder.find(minecraftFolder) != std::string::npos) {
        const fs::path dir = paths::fsPath(folder);
        if (!fs::is_directory(dir, ec)) break;
        // A folder that cannot be listed here ends the run.
        if (!fs::is_empty(dir)) break;
        fs::remove(dir, ec);
        const std::string up = paths::parent(folder);
        if (up == folder) break;
        folder = up;
    }
}

void Updater::update() {
    std::string base = json::text(*versionFile, "url");
    if (!text::endsWith(base, "/")) base += "/";
    // With nothing to fetch no download would report the end, so the full stage is set here, which
    // also leads to onSuccess().
    if (remote.empty()) {
        setStage(3, 1.0);
        return;
    }
    int counter = 0;
    const double total = static_cast<double>(remote.size());
    // The run's downloads, one after another, share one kept-alive connection to the file store.
    net::DownloadSession connection;
    for (const auto& [path, checksum] : remote) {
        // After one failed file the remaining ones are passed over and stay in remote.
        if (error) continue;
        ++counter;
        download(connection, base, std::string(path), checksum, counter, total);
    }
}

void Updater::download(net::DownloadSession& connection, const std::string& base,
                       const std::string& path, std::string_view checksum, int counter,
                       double total) {
    try {
        std::vector<std::string> names;
        // The target is put together from the resolved names and not from the text of the list,
        // and a path without any name is refused before a folder is created.
        if (!paths::resolveRelative(path, names) || names.empty())
            throw TarnholmError("\"" + path + "\" does not lie inside the game folder");
        std::string target = minecraftFolder;
        for (const auto& n : names) target = paths::join(target, n);
        const fs::path targetPath = paths::fsPath(target);
        const std::string address = fileAddress(base, path);

        std::error_code ec;
        fs::create_directories(targetPath.parent_path(), ec);
        // A request that the kept connection lost before any answer byte, and that libcurl sent
        // again on a new connection, is still the same attempt.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // Only a wrong checksum leads to another attempt. An exception from the transfer or
            // from hashing leaves the loop at once and is reported as "[U5]".
            connection.download(address, targetPath);
            char hex[32];
            if (sameChecksum(fileChecksum(targetPath, hex), checksum)) {
                setStage(3, counter / total);
                return;
            }
        }
    } catch (const std::exception& e) {
        error = true;
        onError(e, "[U5]");
        return;
    }
    error = true;
    onError(TarnholmError("Attempt too much"), "[U4]");
    setStage(3, counter / total);
}

// ---- Progress

void Updater::setStage(int stageNumber, double fraction) {
    // The stages share the scale as 0 to 10, 10 to 20 and 20 to 100: half of stage 2 gives 15, a
    // quarter of stage 3 gives 40. An unknown stage number gives 0 and keeps the previous stage
    // text.
    double value = 0.0;
    switch (stageNumber) {
        case 1:
            stage = "正在初始化";
            value = 10.0 * fraction;
            break;
        case 2:
            stage = "驗證文件中";
            value = 10.0 + 10.0 * fraction;
            break;
        case 3:
            stage = "下載並驗證中";
            value = 20.0 + 80.0 * fraction;
            break;
        default:
            break;
    }
    // The value is stored before onProgress(), so code called from there reads the new percentage.
    // Only stage 3 at fraction 1.0 reaches 100.
    percentage.store(value);
    onProgress();
    if (value >= 100.0) onSuccess();
}

double Updater::getPercentage() const {
    return percentage.load();
}

std::string Updater::getPercentageAsString() const {
    char buffer[64];
    // to_chars() ignores the locale, so the decimal sign is always a point: 42.5 gives "42.50%".
    // It writes no terminating zero, which is why the string is built up to r.ptr.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, percentage.load(),
                                 std::chars_format::fixed, 2);
    return std::string(buffer, r.ptr) + "%";
}

}  // namespace tarnholm
