/*
 * Opens the loading window against a local test server and follows the start-up sequence to one of
 * its two ends: the sign-in begins, or a single fatal message appears. Judging by the states
 * checked, the sequence removes a left-over update.exe, makes the data store, reads the game
 * manifest, changes the status line and only then makes the sign-in service. Each failure case
 * stops it at one step and checks what was and was not done by then. The service instances,
 * Main::localPath and the hooks are global, so the fixture sets paths and hooks anew for each test
 * and clears the hooks afterwards.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <filesystem>

#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/DialogController.h"
#include "services/VersionControl.h"
#include "signin/MinecraftAuth.h"
#include "support/QtApp.h"
#include "support/World.h"
#include "ui/LoadingController.h"
#include "ui/Main.h"
#include "util/Error.h"

using namespace tarnholm;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One server shared with other tests. Routes replaced by a test are put back by the next SetUp,
// which registers both addresses again.
test::World& world() {
    return tarnholm::test::sharedWorld();
}

const Json GAME_MANIFEST = {{"version", "1.20.1"}, {"server", "play.tarnholm.example"}};

struct HandOverTest : ::testing::Test {
    std::unique_ptr<test::TempDir> launcherDir;
    int exits = 0;
    // Static, so the login hook needs no fixture to count into, and atomic, so it may be called
    // from another thread than the one waiting on it.
    static inline std::atomic<int> signIns{0};
    QWidget* loading = nullptr;

    void SetUp() override {
        test::qtApp();
        world().useInThisProcess();
        launcherDir = std::make_unique<test::TempDir>("launcher");
        Main::localPath = launcherDir->windows();
        Main::execution = Main::localPath + "\\tarnholm-launcher";
        platform::setExitHookForTesting([this] { ++exits; });
        signIns = 0;
        // The sign-in window is another test's business; here it only shows that sign-in began.
        MinecraftAuth::setLoginHookForTesting([] { ++signIns; });
        world().route(
            "/tarnholm/launcher.json",
            {{"json", {{"version", "1.0.9"}, {"game_info", "{base}/game/manifest.json"}}}});
        world().route("/game/manifest.json", {{"json", GAME_MANIFEST}});
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        test::pumpFor(std::chrono::milliseconds(20));
        platform::setExitHookForTesting(nullptr);
        MinecraftAuth::setLoginHookForTesting(nullptr);
        MinecraftAuth::setConstructionHookForTesting(nullptr);
    }
    void openLoading() {
        loading = new QWidget();
        LoadingController::open(loading);
    }
    // Valid only between openLoading() and the closing of that window, as it reads through the
    // loading pointer.
    QString message() const {
        auto* label = loading->findChild<QLabel*>("labelMessage");
        return label ? label->text() : QString();
    }
    fs::path inLauncherDir(const std::string& name) const { return launcherDir->path() / name; }
    static int errorDialogs() { return test::windowsTitled("錯誤").size(); }
};

}  // namespace

TEST_F(HandOverTest, RegistersTheServicesAndStartsTheSignIn) {
    // The second pass has no update.exe, which shows that its absence is no error. It also runs
    // over the data file left by the first pass.
    for (bool leftOver : {true, false}) {
        if (leftOver) test::writeFile(inLauncherDir("update.exe"), "MZ old updater");
        openLoading();
        ASSERT_TRUE(test::waitUntil([] { return signIns.load() == 1; })) << leftOver;
        EXPECT_FALSE(fs::exists(inLauncherDir("update.exe")));
        EXPECT_TRUE(fs::is_regular_file(inLauncherDir("data")));
        ASSERT_NE(DataFile::getInstance(), nullptr);
        // Nothing here sets this value: it is the default that a new store starts with.
        EXPECT_EQ(DataFile::getInstance()->getValue("max_ram"), "6144");
        ASSERT_NE(VersionControl::getInstance(), nullptr);
        EXPECT_EQ(VersionControl::getInstance()->getValue("version"), "1.20.1");
        EXPECT_NE(MinecraftAuth::getInstance(), nullptr);
        EXPECT_TRUE(test::waitUntil([this] { return message() == "登錄中"; }));
        // An error dialog could still follow the sign-in, so the event loop runs on before the
        // count is taken.
        test::pumpFor(std::chrono::milliseconds(200));
        EXPECT_EQ(errorDialogs(), 0);
        loading->close();
        // Without this reset the next pass would find the count already at 1 and not wait for its
        // own sign-in.
        signIns = 0;
    }
}

TEST_F(HandOverTest, EveryFailureShowsTheStartUpMessageOnceAndNoSignIn) {
    const struct {
        const char* what;
        Json launcherManifest;
        Json gameManifestAnswer;
        bool updaterFolder;
        // Whether the "data" file exists when the sequence stops. It is false only for the updater
        // folder, because that step fails before the store is made.
        bool storeMade;
    } cases[] = {
        {"no game_info", {{"version", "1.0.9"}}, {{"json", GAME_MANIFEST}}, false, true},
        {"null game_info",
         {{"version", "1.0.9"}, {"game_info", nullptr}},
         {{"json", GAME_MANIFEST}},
         false,
         true},
        {"not an address",
         {{"version", "1.0.9"}, {"game_info", "game manifest"}},
         {{"json", GAME_MANIFEST}},
         false,
         true},
        {"manifest is an array",
         {{"version", "1.0.9"}, {"game_info", "{base}/game/manifest.json"}},
         {{"json", Json::array({GAME_MANIFEST})}},
         false,
         true},
        {"manifest is an error page",
         {{"version", "1.0.9"}, {"game_info", "{base}/game/manifest.json"}},
         {{"status", 404}, {"body", "<html><body>Not Found</body></html>"}},
         false,
         true},
        {"update.exe is a folder with files",
         {{"version", "1.0.9"}, {"game_info", "{base}/game/manifest.json"}},
         {{"json", GAME_MANIFEST}},
         true,
         false},
    };
    for (const auto& c : cases) {
        // A new folder per case, so a data file from an earlier case cannot satisfy the storeMade
        // check.
        test::TempDir dir("launcher");
        Main::localPath = dir.windows();
        // Writing a file beneath update.exe turns that name into a folder with content, which a
        // plain file removal cannot delete.
        if (c.updaterFolder) test::writeFile(dir.path() / "update.exe" / "inside.txt", "x");
        world().route("/tarnholm/launcher.json", {{"json", c.launcherManifest}});
        world().route("/game/manifest.json", c.gameManifestAnswer);
        openLoading();
        ASSERT_TRUE(test::waitUntil([] { return errorDialogs() > 0; })) << c.what;
        // The wait above ends at the first dialog; this pause gives a second one time to show, so
        // the count of 1 means something.
        test::pumpFor(std::chrono::milliseconds(300));
        EXPECT_EQ(errorDialogs(), 1) << c.what;
        QWidget* dialog = DialogController::currentStage();
        ASSERT_NE(dialog, nullptr) << c.what;
        EXPECT_EQ(dialog->findChild<QLabel*>("dContent")->text(), "獲取版本信息失敗。") << c.what;
        EXPECT_TRUE(DialogController::currentForceExit()) << c.what;
        EXPECT_EQ(fs::exists(dir.path() / "data"), c.storeMade) << c.what;
        EXPECT_EQ(message(), "加載中") << c.what;  // stopped before the sign-in's status line
        EXPECT_EQ(signIns.load(), 0) << c.what;
        // Pressing the button of a force-exit dialog runs the exit hook. The process lives on
        // under the hook, so the count is reset for the next case.
        dialog->findChild<QPushButton*>("button")->click();
        EXPECT_EQ(exits, 1) << c.what;
        exits = 0;
        // Closed explicitly because the next case waits for the number of error dialogs to rise
        // above 0 and would otherwise be satisfied by this one.
        dialog->close();
        loading->close();
    }
}

TEST_F(HandOverTest, SignInServiceThatCannotBeMadeShowsTheStartUpMessageOverItsStatusLine) {
    // Drops an instance left by an earlier test; otherwise the null check at the end would find
    // that one.
    MinecraftAuth::setInstance(nullptr);
    MinecraftAuth::setConstructionHookForTesting([] { throw TarnholmError("cannot be made"); });
    openLoading();
    ASSERT_TRUE(test::waitUntil([] { return errorDialogs() > 0; }));
    test::pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(errorDialogs(), 1);
    QWidget* dialog = DialogController::currentStage();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dContent")->text(), "獲取版本信息失敗。");
    EXPECT_TRUE(DialogController::currentForceExit());
    // The status line already names the sign-in here, unlike in the cases above, which stop before
    // it changes.
    EXPECT_EQ(message(), "登錄中");
    EXPECT_EQ(MinecraftAuth::getInstance(), nullptr);
    EXPECT_EQ(signIns.load(), 0);
    // What was registered before the failing step stays.
    EXPECT_NE(DataFile::getInstance(), nullptr);
    EXPECT_NE(VersionControl::getInstance(), nullptr);
}
