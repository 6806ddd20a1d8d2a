// The real launcher, installed in a folder whose path holds blanks and Chinese characters,
// against a test world whose launcher manifest names another version.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/Launcher.h"
#include "support/TestDirs.h"
#include "support/World.h"
#include "support/ZipWriter.h"

using namespace tarnholm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

test::World& world() {
    return tarnholm::test::sharedWorld();
}

// Takes the bytes as UTF-8, whatever the locale, so Chinese names in the literals become the same
// path everywhere.
fs::path u8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

// Records its arguments, one a line after their count, beside itself.
const std::string UPDATER =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/updater-args.txt\"\n"
    "printf '%s\\n' \"$#\" \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n";

// Gives the same bytes on every run, so the unpacked copy can be compared with the original. Every
// fourth byte is 'x' and the others come from the top eight bits of a generator whose unsigned
// overflow simply wraps, so the data is neither uniform nor wholly random.
std::string someBytes(size_t n) {
    std::string s(n, '\0');
    unsigned seed = 42;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (i % 4 == 0) ? 'x' : static_cast<char>(seed >> 24);
    }
    return s;
}

// Checks the condition before the clock, so it is tried at least once even with a limit of zero.
// It only sleeps between tries and runs no Qt events, which suits conditions met by other
// processes.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct SelfUpdate : ::testing::Test {
    std::unique_ptr<test::TempDir> root;
    fs::path dir;
    fs::path launcher;
    fs::path served;

    void SetUp() override { freshLauncher(); }

    // Replaces the folder, the installed launcher and the archive path together. SetUp calls it
    // for each test and the failure test calls it again for each case, so files left by one case,
    // such as readme.txt, cannot satisfy or spoil the checks of the next.
    void freshLauncher() {
        root = std::make_unique<test::TempDir>("self-update");
        dir = root->path() / u8("Tarnholm 啟動器 測試");
        launcher = test::installLauncher(dir);
        served = root->path() / "served.zip";
    }

    // The version differs from the launcher's 1.0.9, which is what sends it into the self-update.
    // Must be called before start(), since the launcher reads the manifest while starting.
    static void publish(const std::string& updatePack) {
        world().route("/tarnholm/launcher.json",
                      {{"json", {{"version", "1.1.0"}, {"update_pack", updatePack}}}});
    }

    std::unique_ptr<test::Process> start() const {
        return test::startLauncher(launcher, {{"TARNHOLM_ENDPOINTS", world().endpointsFile()}});
    }
};

}  // namespace

TEST_F(SelfUpdate, UnpacksStartsTheUpdaterWithTheLauncherPathAndEnds) {
    // A large member under a path with a blank and Chinese characters, so both its content and its
    // name have to survive unpacking.
    const std::string data = someBytes(300000);
    test::writeZip(served, {
                               {.name = "update.exe", .data = UPDATER, .deflate = false},
                               {.name = "lib/新 資料/core.dat", .data = data},
                               {.name = "readme.txt", .data = "1.1.0"},
                           });
    world().route("/update.zip", {{"file", served.string()}});
    publish(world().url("/update.zip"));

    auto launcherRun = start();
    EXPECT_EQ(launcherRun->waitForExit(), std::optional<int>(0));

    const fs::path args = dir / "updater-args.txt";
    // The updater is a separate process and may still be running when the launcher has ended,
    // hence the wait. The script writes to a ".part" file and renames it, so once the final name
    // exists its content is complete.
    ASSERT_TRUE(eventually([&] { return fs::exists(args); })) << "the updater did not run";
    // The leading 1 is the argument count, which shows that the path arrived as one argument in
    // spite of its blanks. The script writes beside itself, so the place of the file also shows
    // where update.exe was unpacked.
    EXPECT_EQ(test::readFile(args), "1\n" + fs::canonical(launcher).string() + "\n");
    EXPECT_EQ(test::readFile(dir / u8("lib/新 資料/core.dat")), data);
    EXPECT_EQ(test::readFile(dir / "readme.txt"), "1.1.0");
    EXPECT_FALSE(fs::exists(dir / "update.zip"));
}

TEST_F(SelfUpdate, FailureShowsTheMessageOnceAndItsButtonEndsTheLauncher) {
    // The functions capture by reference and read dir and served only when called, so they see the
    // folder that freshLauncher() made for their own case, not the one present when the list was
    // built.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> check;
    };
    // An archive that would work if it were fetched. The two plain http cases use it so that only
    // the address can be the cause of the failure; a download that went ahead would run the script
    // and leave updater-args.txt.
    auto completeArchive = [&] {
        test::writeZip(served, {{.name = "update.exe", .data = UPDATER, .deflate = false},
                                {.name = "readme.txt", .data = "1.1.0"}});
    };
    const std::vector<Case> cases = {
        {"archive answers 404",
         [&] {
             // A marker that must survive: a refused download may neither overwrite nor remove an
             // archive already there.
             test::writeFile(dir / "update.zip", "an older archive");
             world().route("/update.zip", {{"status", 404}, {"body", "not here"}});
             publish(world().url("/update.zip"));
         },
         [&] { EXPECT_EQ(test::readFile(dir / "update.zip"), "an older archive"); }},
        {"archive without update.exe",
         [&] {
             test::writeZip(served, {{.name = "readme.txt", .data = "1.1.0"},
                                     {.name = "docs/guide.txt", .data = "guide"}});
             world().route("/update.zip", {{"file", served.string()}});
             publish(world().url("/update.zip"));
         },
         [&] {
             // The missing updater is noticed only after unpacking, so the other files are in
             // place and the archive is gone although the update failed.
             EXPECT_EQ(test::readFile(dir / "readme.txt"), "1.1.0");
             EXPECT_EQ(test::readFile(dir / "docs" / "guide.txt"), "guide");
             EXPECT_FALSE(fs::exists(dir / "update.zip"));
         }},
        {"http update_pack",
         [&] {
             completeArchive();
             world().route("/update.zip", {{"file", served.string()}});
             publish(world().httpBase() + "/update.zip");
             // Earlier cases fetched the same path, so their requests are forgotten before the
             // launcher starts; otherwise the check for no request would fail.
             world().clearRequests();
         },
         [&] {
             EXPECT_TRUE(world().requestsTo("/update.zip").empty());
             EXPECT_FALSE(fs::exists(dir / "update.zip"));
         }},
        {"redirect from https to http",
         [&] {
             completeArchive();
             world().route("/update.zip", {{"redirect", "{http_base}/plain/update.zip"}});
             world().route("/plain/update.zip", {{"file", served.string()}});
             publish(world().url("/update.zip"));
             world().clearRequests();
         },
         [&] {
             // The first address may be asked, but the redirect to plain http must not be
             // followed.
             EXPECT_TRUE(world().requestsTo("/plain/update.zip").empty());
             EXPECT_FALSE(fs::exists(dir / "update.zip"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshLauncher();
        c.arrange();
        auto launcherRun = start();

        const auto dialogs = test::waitForWindows("^錯誤$");
        ASSERT_EQ(dialogs.size(), 1u);
        // Watch a little longer: a second message would come right after the first.
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(test::visibleWindows("^錯誤$").size(), 1u);
            std::this_thread::sleep_for(100ms);
        }
        // The button "退出": 70 x 30 at (408, 186) in the 500 x 230 dialog.
        std::optional<int> status;
        // A single click may come to nothing, so it is repeated until the process ends: up to ten
        // tries of 3 seconds, about 30 seconds in all. An empty status means that the process was
        // still running after its wait.
        for (int attempt = 0; attempt < 10 && !status; ++attempt) {
            test::clickInWindow(dialogs.front(), 408 + 35, 186 + 15);
            status = launcherRun->waitForExit(3s);
        }
        EXPECT_EQ(status, std::optional<int>(0));
        // Runs after the exit, when the launcher can no longer change the folder.
        c.check();
        EXPECT_FALSE(fs::exists(dir / "updater-args.txt")) << "the updater ran";
    }
}
