/*
 * Runs the launcher's unzip step on real archives in a temporary folder and compares the resulting
 * files with an expected tree. Each test writes an archive into the destination, calls unzip and
 * then looks at the tree, the archive and the folder above. Success must delete the archive;
 * failure must raise TarnholmError, leave the archive byte for byte as it was and keep the entries
 * written before the failing one. The destination sits one level below the temporary root so that
 * a file written outside it can be seen.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <map>

#include "platform/Paths.h"
#include "support/Launcher.h"
#include "support/TestDirs.h"
#include "support/ZipWriter.h"
#include "ui/LoadingController.h"
#include "util/Error.h"

using namespace tarnholm;
using test::ZipEntry;
namespace fs = std::filesystem;

namespace {

// Going through char8_t makes the path take the bytes as UTF-8 whatever the locale says.
fs::path u8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

// unzipFile is given Windows-form paths, so the native test paths are converted first.
std::string windowsText(const fs::path& p) {
    return paths::fromNative(paths::nativeText(p));
}

// Some kilobytes that deflate only in part, so that an entry takes several reads.
std::string mixedBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The unsigned arithmetic wraps, so a seed gives the same bytes on every run. The top byte
        // is used because the low bits of such a generator repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        s[i] = (i % 3 == 0) ? 'a' : static_cast<char>(seed >> 24);
    }
    return s;
}

// Marks a file in an expected tree that must exist but whose content is left open. It is compared
// by value, so no real expected content may equal it.
constexpr const char* ANY = "\x01any content";

struct Unzip : ::testing::Test {
    test::TempDir root{"unzip"};
    fs::path dest;
    fs::path archive;

    void SetUp() override {
        // The launcher sets a UTF-8 character type at start-up; libarchive needs it for names.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        // The folder name holds non-ASCII letters and a blank, so every test also covers the
        // conversion of such paths.
        dest = root.path() / u8("啟動器 目錄");
        fs::create_directories(dest);
        archive = dest / "update.zip";
    }

    void unzip() { LoadingController::unzipFile(windowsText(archive), windowsText(dest)); }

    // Everything in the destination but the archive: relative path -> content, "/" for folders.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            // The archive lies inside the destination, and after a failure it is still there. The
            // tests check it separately.
            if (e.path() == archive) continue;
            const std::string rel = paths::nativeText(fs::relative(e.path(), dest));
            out[rel] = e.is_directory() ? "/" : test::readFile(e.path());
        }
        return out;
    }

    // Names at the top of the temporary root: the destination only, unless something escaped.
    std::vector<std::string> rootNames() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root.path()))
            out.push_back(paths::nativeText(e.path().filename()));
        return out;
    }
};

// Both maps are sorted by key, so comparing the key lists compares the sets of names and reports
// missing and surplus files together. Contents are then compared only for names present on both
// sides, which keeps at() from throwing after a mismatch.
void expectTree(const std::map<std::string, std::string>& actual,
                const std::map<std::string, std::string>& expected) {
    std::vector<std::string> a, e;
    for (const auto& [k, v] : actual) a.push_back(k);
    for (const auto& [k, v] : expected) e.push_back(k);
    EXPECT_EQ(a, e);
    for (const auto& [k, v] : expected) {
        if (v != ANY && actual.count(k)) {
            EXPECT_EQ(actual.at(k), v) << k;
        }
    }
}

}  // namespace

TEST_F(Unzip, WritesEntriesInStoredOrderAndDeletesTheArchive) {
    test::writeFile(dest / "keep.txt", "mine");
    // Longer than the "new" that replaces it, so a file overwritten without being cut short would
    // show its old tail.
    test::writeFile(dest / "old.txt", "an older and much longer content");
    const std::string big = mixedBytes(50000, 7);
    const std::string streamed = mixedBytes(30000, 11);
    // Folders such as lib/deep have no entry of their own and must be created on the way to their
    // files. "./dot/../flat.txt" resolves to flat.txt and leaves no dot folder behind. Of the two
    // entries called twice.txt the later one wins, which depends on writing in stored order.
    test::writeZip(archive, {
                                {.name = "update.exe", .data = "#!/bin/sh\n", .deflate = false},
                                {.name = "lib/deep/core.dat", .data = big},
                                {.name = "資料/說明.txt", .data = "說明"},
                                {.name = "empty/", .data = "", .deflate = false},
                                {.name = "win\\style\\path.txt", .data = "backslashes separate"},
                                {.name = "./dot/../flat.txt", .data = "resolved"},
                                {.name = "old.txt", .data = "new"},
                                {.name = "streamed.bin", .data = streamed, .dataDescriptor = true},
                                {.name = "stored-streamed.txt",
                                 .data = "sized at the end",
                                 .deflate = false,
                                 .dataDescriptor = true},
                                {.name = "zero.txt", .data = ""},
                                {.name = "twice.txt", .data = "first"},
                                {.name = "twice.txt", .data = "second"},
                            });

    unzip();

    EXPECT_FALSE(fs::exists(archive));
    expectTree(tree(), {
                           {"keep.txt", "mine"},
                           {"old.txt", "new"},
                           {"update.exe", "#!/bin/sh\n"},
                           {"lib", "/"},
                           {"lib/deep", "/"},
                           {"lib/deep/core.dat", big},
                           {"資料", "/"},
                           {"資料/說明.txt", "說明"},
                           {"empty", "/"},
                           {"win", "/"},
                           {"win/style", "/"},
                           {"win/style/path.txt", "backslashes separate"},
                           {"flat.txt", "resolved"},
                           {"streamed.bin", streamed},
                           {"stored-streamed.txt", "sized at the end"},
                           {"zero.txt", ""},
                           {"twice.txt", "second"},
                       });
}

TEST_F(Unzip, FailureStopsAtTheFailingEntryAndKeepsTheArchive) {
    // Each archive built by entries puts the bad entry between these two: first.txt must survive,
    // and after.txt must never appear, because unpacking stops at the failure.
    const ZipEntry first{.name = "first.txt", .data = "1", .deflate = false};
    const ZipEntry after{.name = "after.txt", .data = "2"};
    auto entries = [&](std::vector<ZipEntry> middle) {
        std::vector<ZipEntry> all{first};
        all.insert(all.end(), middle.begin(), middle.end());
        all.push_back(after);
        // The list is captured by value, since the returned function is stored in the table and
        // runs long after this call has ended.
        return [all](const fs::path& file) { test::writeZip(file, all); };
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> write;
        std::map<std::string, std::string> left;
    };
    // The third field is what must be left in the destination. Entries refused for their name,
    // method or encryption leave no file, while a wrong checksum or size shows up only once data
    // has been written, so that file stays with open content. "folder\" with no data becomes an
    // empty file rather than a folder, unlike "empty/" in the test above, and the entry inside
    // that name then fails.
    const std::vector<Case> cases = {
        {"'..' leaving the destination",
         entries({{.name = "sub/../../escape.txt", .data = "x"}}),
         {{"first.txt", "1"}}},
        {"'..' at the start",
         entries({{.name = "..\\escape.txt", .data = "x"}}),
         {{"first.txt", "1"}}},
        {"trailing backslash, then an entry inside that name",
         entries({{.name = "folder\\", .data = "", .deflate = false},
                  {.name = "folder/inner.txt", .data = "in"}}),
         {{"first.txt", "1"}, {"folder", ""}}},
        {"trailing backslash on an entry with data",
         entries({{.name = "notes\\", .data = "abc", .deflate = false}}),
         {{"first.txt", "1"}}},
        {"damaged CRC-32",
         entries({{.name = "bad.bin", .data = mixedBytes(20000, 3), .damageCrc = true}}),
         {{"first.txt", "1"}, {"bad.bin", ANY}}},
        {"size other than the header's",
         entries({{.name = "short.bin", .data = "abc", .deflate = false, .wrongSize = true}}),
         {{"first.txt", "1"}, {"short.bin", ANY}}},
        {"name that is not UTF-8",
         entries({{.name = "bad\xff.txt", .data = "x"}}),
         {{"first.txt", "1"}}},
        {"name that is not UTF-8, without the UTF-8 flag",
         entries({{.name = "caf\xe9.txt", .data = "x", .flags = 0}}),
         {{"first.txt", "1"}}},
        {"another compression method",
         entries({{.name = "packed.bz2", .data = "BZh9", .deflate = false, .method = 12}}),
         {{"first.txt", "1"}}},
        {"encryption flag",
         entries({{.name = "locked.txt", .data = "x", .flags = 0x0801}}),
         {{"first.txt", "1"}}},
        {"encrypted entry",
         [&](const fs::path& file) {
             // The zip tool has to be installed for this case. Its first run stores plain.txt
             // openly and the second adds secret.txt with a password, so one readable entry comes
             // before the encrypted one. "-j" drops the staging path from the names. A failed
             // ASSERT_EQ leaves only this lambda, not the test.
             const test::TempDir staging("staging");
             test::writeFile(staging.path() / "plain.txt", "plain");
             test::writeFile(staging.path() / "secret.txt", "secret");
             const std::string zipFile = file.string();
             ASSERT_EQ(test::runCommand(
                           {"zip", "-q", "-j", zipFile, (staging.path() / "plain.txt").string()})
                           .status,
                       0);
             ASSERT_EQ(test::runCommand({"zip", "-q", "-j", "-P", "pw", zipFile,
                                         (staging.path() / "secret.txt").string()})
                           .status,
                       0);
         },
         {{"plain.txt", "plain"}}},
        {"not a zip archive",
         [](const fs::path& file) { test::writeFile(file, "<html>502 Bad Gateway</html>"); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed case leaves files and its archive behind, so the next one starts from an empty
        // folder.
        fs::remove_all(dest);
        fs::create_directories(dest);
        c.write(archive);
        // Taken before unpacking, to prove afterwards that the failure did not alter the archive.
        const std::string bytes = test::readFile(archive);
        try {
            unzip();
            // This records the failure without leaving the loop, so the checks below still run. An
            // exception of another type is not caught here and ends the whole test.
            ADD_FAILURE() << "unpacked without a failure";
        } catch (const TarnholmError& e) {
            EXPECT_NE(e.nested_ptr(), nullptr) << "the cause is attached";
        }
        expectTree(tree(), c.left);
        EXPECT_EQ(test::readFile(archive), bytes);
        // Both ".." cases would put escape.txt beside the destination, where tree() cannot see it,
        // so the root itself is listed too.
        EXPECT_EQ(rootNames(), std::vector<std::string>{paths::nativeText(dest.filename())});
    }
}

TEST_F(Unzip, MissingArchiveFails) {
    // No archive was written here. The call must fail rather than take a missing file for an empty
    // archive, and it must create nothing.
    EXPECT_THROW(unzip(), TarnholmError);
    EXPECT_TRUE(tree().empty());
}
