/*
 * Exercises DataFile, an encrypted settings store kept in a file named data inside
 * config::Launcher::localPath. The fixture sets that path and several machine properties before a
 * store is made, and its helpers encrypt or decrypt the file through Encryption without going
 * through the store. A test typically prepares the folder, constructs a DataFile, which reads or
 * creates the file, and compares the values in memory with the decrypted text on disk. The path is
 * shared static state, so it has to be set before construction.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "config/Launcher.h"
#include "services/DataFile.h"
#include "services/Encryption.h"
#include "support/DeepJson.h"
#include "support/TestDirs.h"

using namespace tarnholm;
namespace fs = std::filesystem;

namespace {

// Compared with the decrypted file as text, so the order of the members counts as well as their
// values.
const std::string DEFAULTS = R"({"java_path":"","max_ram":"6144","version":"","token":""})";

struct DataFileTest : ::testing::Test {
    std::unique_ptr<test::TempDir> dir;
    fs::path file;

    // The path is static and the variables belong to the whole process, so both are set anew for
    // each test, before a store exists. The folder name has a space and non-ASCII characters,
    // which makes these tests cover such a path too.
    void SetUp() override {
        setenv("COMPUTERNAME", "TARNHOLM-PC", 1);
        setenv("PROCESSOR_IDENTIFIER", "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel", 1);
        setenv("TARNHOLM_OS_NAME", "Windows 10", 1);
        dir = std::make_unique<test::TempDir>("launcher 目錄");
        config::Launcher::localPath = dir->windows();
        file = dir->path() / "data";
    }

    std::string fileText() const { return test::readFile(file); }
    // What the file holds, read the way the next run reads it.
    std::optional<std::string> decryptedFile() const { return Encryption().decrypt(fileText()); }
    void writeEncrypted(const std::string& plain) const {
        test::writeFile(file, Encryption().encrypt(plain).value());
    }
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir->path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

}  // namespace

TEST_F(DataFileTest, NoFileGivesTheDefaultsWrittenAsOneBase64Line) {
    DataFile store;
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(std::regex_match(fileText(), std::regex("[A-Za-z0-9+/]+={0,2}")));
    EXPECT_EQ(decryptedFile(), DEFAULTS);
    EXPECT_EQ(store.getValue("max_ram"), "6144");
    EXPECT_EQ(store.getValue("token"), std::optional<std::string>(""));
    EXPECT_EQ(store.getValue("no_such_key"), std::nullopt);
}

TEST_F(DataFileTest, SettingsSurviveTheNextRun) {
    const std::string javaPath = R"(C:\Program Files\Java\jdk-17\bin\javaw.exe)";
    {
        DataFile store;
        store.set("java_path", javaPath);
        store.set("max_ram", "8192");
        store.save();
        store.setAndSave("version", "1.20.1-天空島");
        store.setAndSave("token", "");
    }
    DataFile next;
    EXPECT_EQ(next.getValue("java_path"), javaPath);
    EXPECT_EQ(next.getValue("max_ram"), "8192");
    EXPECT_EQ(next.getValue("version"), "1.20.1-天空島");
    EXPECT_EQ(next.getValue("token"), std::optional<std::string>(""));
    // Compact, in the keys' order, non-ASCII written as itself; the saves left nothing beside it.
    EXPECT_EQ(
        decryptedFile(),
        R"({"java_path":"C:\\Program Files\\Java\\jdk-17\\bin\\javaw.exe","max_ram":"8192","version":"1.20.1-天空島","token":""})");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"data"});
}

// Two kinds of damage lead to the same end: content that does not decrypt, and content that
// decrypts to something other than a usable JSON object. The stored text has java_path and max_ram
// values unlike the defaults, so a partly read file would show.
TEST_F(DataFileTest, UnreadableFilesAreReplacedByTheDefaultsAtOnce) {
    const std::string stored =
        R"({"java_path":"C:\\java.exe","max_ram":"1024","version":"1","token":"t"})";
    Encryption::Properties elsewhere = Encryption::Properties::ofThisMachine();
    elsewhere.computerName = "ANOTHER-PC";
    Encryption::Properties otherUser = Encryption::Properties::ofThisMachine();
    otherUser.userName += "2";
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"line break after the Base64", Encryption().encrypt(stored).value() + "\n"},
        {"another machine", Encryption(elsewhere).encrypt(stored).value()},
        {"another user", Encryption(otherUser).encrypt(stored).value()},
        {"empty file", ""},
        {"JSON array", Encryption().encrypt(R"(["java_path","max_ram"])").value()},
        {"not JSON", Encryption().encrypt("java_path=C:\\java.exe").value()},
        {"not UTF-8", "\xff\xfe" + Encryption().encrypt(stored).value()},
        {"plain text", stored},
        {"nested too deeply",
         Encryption().encrypt(test::withDeepMember(R"("java_path":"C:\\java.exe")")).value()},
    };
    for (const auto& c : cases) {
        test::writeFile(file, c.content);
        // Construction alone must repair the file; no save is called before decryptedFile() looks
        // at it.
        DataFile store;
        EXPECT_EQ(store.getValue("java_path"), std::optional<std::string>("")) << c.what;
        EXPECT_EQ(store.getValue("max_ram"), "6144") << c.what;
        EXPECT_EQ(decryptedFile(), DEFAULTS) << c.what;
    }
}

TEST_F(DataFileTest, MissingKeysComeAfterTheFilesOwnMembersAndUnknownOnesStay) {
    writeEncrypted(R"({"token":"xbl","launcher_theme":"dark","java_path":"C:\\j\\java.exe"})");
    const std::string before = fileText();
    DataFile store;
    EXPECT_EQ(store.getValue("max_ram"), "6144");
    EXPECT_EQ(store.getValue("version"), std::optional<std::string>(""));
    EXPECT_EQ(store.getValue("launcher_theme"), "dark");
    EXPECT_EQ(fileText(), before);  // the additions wait for the next save
    // The file's own order token, launcher_theme, java_path is kept, and the missing max_ram and
    // version follow in the order of the defaults. Changing token leaves it in first place.
    store.setAndSave("token", "");
    EXPECT_EQ(
        decryptedFile(),
        R"({"token":"","launcher_theme":"dark","java_path":"C:\\j\\java.exe","max_ram":"6144","version":""})");
}

// The seed has 30 digits, more than a 64-bit integer or a double can hold, and 1.50, -0 and 1E+3
// could change their spelling if written back from a number. The four standard keys are in the
// file already, so save() adds nothing and the text can be compared whole.
TEST_F(DataFileTest, NumbersOfTheFileReadAndStayAsWritten) {
    const std::string own =
        R"({"zoom":1.50,"seed":123456789012345678901234567890,"tilt":-0,)"
        R"("scale":1E+3,"java_path":"","max_ram":"6144","version":"","token":""})";
    writeEncrypted(own);
    DataFile store;
    EXPECT_EQ(store.getValue("zoom"), "1.50");
    EXPECT_EQ(store.getValue("seed"), "123456789012345678901234567890");
    EXPECT_EQ(store.getValue("tilt"), "-0");
    store.save();
    EXPECT_EQ(decryptedFile(), own);
}

TEST_F(DataFileTest, FailedSaveKeepsTheNewValueInMemory) {
    const struct {
        const char* what;
        void (*breakIt)(const fs::path& folder);
    } cases[] = {
        {"launcher folder gone", [](const fs::path& folder) { fs::remove_all(folder); }},
        {"settings file replaced by a folder",
         [](const fs::path& folder) {
             // A folder under the file's name, kept non-empty by inside, can be neither
             // overwritten by a file nor deleted with a plain remove.
             fs::remove(folder / "data");
             fs::create_directories(folder / "data" / "inside");
         }},
    };
    for (const auto& c : cases) {
        const auto folder = dir->path() / "sub";
        fs::create_directories(folder);
        config::Launcher::localPath = dir->windows() + "\\sub";
        DataFile store;
        // Broken only after the store is made, because construction has to find a sound folder;
        // the failure then falls on the saves.
        c.breakIt(folder);
        store.set("max_ram", "8192");
        EXPECT_NO_THROW(store.save()) << c.what;
        EXPECT_NO_THROW(store.setAndSave("version", "2")) << c.what;
        EXPECT_EQ(store.getValue("max_ram"), "8192") << c.what;
        EXPECT_EQ(store.getValue("version"), "2") << c.what;
        // The first case has removed the folder, and iterating over a missing one would throw.
        if (fs::exists(folder)) {  // no temporary file left behind
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
                << c.what;
        }
        fs::remove_all(folder);
    }
}

// The update worker and the settings dialog may save at the same moment.
TEST_F(DataFileTest, ConcurrentSavesKeepDataAndFileWhole) {
    DataFile store;
    // Each thread changes its own key and saves 201 times. Whichever save comes last must contain
    // both final values; a save that wrote an older snapshot over a newer one could leave, say,
    // version199 in the file.
    auto saver = [&store](const std::string& key) {
        for (int i = 0; i <= 200; ++i) store.setAndSave(key, key + std::to_string(i));
    };
    std::thread worker(saver, "version");
    std::thread dialog(saver, "max_ram");
    worker.join();
    dialog.join();
    DataFile next;
    EXPECT_EQ(next.getValue("version"), "version200");
    EXPECT_EQ(next.getValue("max_ram"), "max_ram200");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"data"});
}

// The file holds the token, and its key is made of facts any local user can read.
TEST_F(DataFileTest, SettingsFileIsReadableAndWritableByItsOwnerOnly) {
    const mode_t before = umask(0);  // nothing of the mode may come from a kindly umask
    const auto modeOfFile = [this] { return fs::status(file).permissions(); };
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    {
        DataFile store;
        EXPECT_EQ(modeOfFile(), ownerOnly) << "a new file";
    }
    // Read access for group and others is added, so the next save has to narrow the mode again and
    // not carry over that of the old file.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    DataFile store;
    store.setAndSave("token", "xbl-token");
    EXPECT_EQ(modeOfFile(), ownerOnly) << "a file that others could read, saved again";
    // The umask belongs to the process, so it is put back for later tests. The mode checks above
    // are EXPECTs, which do not leave the function early when they fail.
    umask(before);
    EXPECT_EQ(DataFile().getValue("token"), "xbl-token");
}

// A save cut off by a killed launcher leaves its temporary file, an encrypted copy of the token.
TEST_F(DataFileTest, StaleTemporaryFilesGoWhenTheStoreIsMadeAndOtherFilesStay) {
    writeEncrypted(R"({"java_path":"","max_ram":"2048","version":"1.20.1","token":"t"})");
    const std::vector<std::string> stale = {"data.1.tmp", "data.29387410532847302.tmp"};
    // A stale name is data, a dot, digits and .tmp. The kept ones differ from it in one part: no
    // number, a letter among the digits, something after .tmp, no .tmp, or another base name.
    const std::vector<std::string> kept = {"data",          "data.tmp",      "data..tmp",
                                           "data.12a.tmp",  "data.12.tmp.1", "data.12",
                                           "other.123.tmp", "xdata.123.tmp", "update.zip"};
    for (const auto& name : stale) test::writeFile(dir->path() / name, "encrypted token");
    for (const auto& name : kept)
        if (name != "data") test::writeFile(dir->path() / name, "the player's");
    DataFile store;
    EXPECT_EQ(store.getValue("max_ram"), "2048");
    std::vector<std::string> names = folderNames();
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(test::readFile(dir->path() / "data.12"), "the player's");
}
