/*
 * Builds a small but complete game folder in a temporary directory, damages one part of it per
 * case, and checks how constructing a GameLauncher reports the damage. The fixture lays the folder
 * out and launch() constructs the launcher. expectFatal() then reads the resulting dialog back
 * through DialogController. Two fatal messages are told apart: one for a folder whose parts are
 * missing or of the wrong kind, one for a description that cannot be read. Malformed JSON takes a
 * third path, an exception and no dialog. Main::localPath and the exit hook are global state, so
 * the hook is cleared after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <filesystem>
#include <functional>

#include "platform/Ui.h"
#include "services/DialogController.h"
#include "services/GameLauncher.h"
#include "support/QtApp.h"
#include "support/TestDirs.h"
#include "ui/Main.h"
#include "util/Error.h"

using namespace tarnholm;
namespace fs = std::filesystem;

namespace {

// The two messages begin with different forms of the same character (啓 here, 啟 below), and the
// comparison is exact, so neither may be normalised.
const char* SETUP_ERROR = "啓動設置配置錯誤，請嘗試修復遊戲或聯絡管理員。";
const char* READ_ERROR = "啟動時發生錯誤，請嘗試修復遊戲或聯絡管理員。";

// The smallest description the launcher accepts here. The UTF-8 test depends on the class name
// being the first "Main" in it; "mainClass" does not match because of its small m.
const char* DESCRIPTION = R"({
    "arguments": {"jvm": [], "game": []},
    "mainClass": "Main",
    "assetIndex": {"id": "5"},
    "patches": [{"id": "game", "version": "1.0"}],
    "libraries": []
})";

struct GameLauncherDialogTest : ::testing::Test {
    std::unique_ptr<test::TempDir> dir;
    fs::path home;
    fs::path version;
    int exits = 0;

    void SetUp() override {
        test::qtApp();
        dir = std::make_unique<test::TempDir>("dialog");
        Main::localPath = dir->windows();
        // The hook captures this fixture, so TearDown has to clear it before the fixture is
        // destroyed.
        platform::setExitHookForTesting([this] { ++exits; });
        home = dir->path() / "minecraft";
        version = home / "versions" / "1.0";
        for (const char* f : {"game", "assets", "libraries"}) fs::create_directories(home / f);
        fs::create_directories(version / "natives-windows-x86_64");
        test::writeFile(version / "1.0.jar", "jar");
        test::writeFile(version / "1.0.json", DESCRIPTION);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        // Lets events queued by the closing windows run while the exit hook is still in place.
        test::pumpFor(std::chrono::milliseconds(20));
        platform::setExitHookForTesting(nullptr);
    }

    std::unique_ptr<GameLauncher> launch() {
        return std::make_unique<GameLauncher>("/usr/bin/java", "versions\\1.0\\1.0.jar", "game",
                                              "assets", "libraries", "1024", "1024", "Steve",
                                              "uuid", "token", "");
    }

    // The newest message dialog's text, when one is showing.
    static QString shownMessage() {
        // No dialog, a hidden one and one without the label all give an empty text, so a caller's
        // comparison fails instead of dereferencing null.
        QWidget* stage = DialogController::currentStage();
        if (stage == nullptr || !stage->isVisible()) return {};
        auto* label = stage->findChild<QLabel*>("dContent");
        return label ? label->text() : QString();
    }

    // Expects the constructor to report the failure by dialog and still return an object, one that
    // is not ready and refuses to start. The exit count stays 0 because nobody presses the
    // dialog's button, even though the dialog is marked as forcing an exit.
    void expectFatal(const char* message, const std::string& name) {
        std::unique_ptr<GameLauncher> g;
        ASSERT_NO_THROW(g = launch()) << name;
        EXPECT_FALSE(g->isReady()) << name;
        EXPECT_EQ(shownMessage(), QString::fromUtf8(message)) << name;
        EXPECT_EQ(test::windowsTitled("錯誤").size(), 1) << name;
        EXPECT_TRUE(DialogController::currentForceExit()) << name;
        EXPECT_FALSE(g->start()) << name;
        EXPECT_EQ(exits, 0) << name;
    }
};

// The control case: with the folder untouched the launcher is ready, so a failure below comes from
// the one thing that was spoiled.
TEST_F(GameLauncherDialogTest, CompleteFolderShowsNothing) {
    const auto g = launch();
    EXPECT_TRUE(g->isReady());
    EXPECT_TRUE(test::windowsTitled("錯誤").isEmpty());
}

TEST_F(GameLauncherDialogTest, FolderCheckFailuresShowTheSetUpMessage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& home, const fs::path& version)> spoil;
    };
    // Where a file and a folder could be confused, both absence and the wrong kind are tried: a
    // check for mere existence would accept a folder named 1.0.jar.
    const Case cases[] = {
        {"no game folder", [](auto& h, auto&) { fs::remove_all(h); }},
        {"no game directory", [](auto& h, auto&) { fs::remove_all(h / "game"); }},
        {"game directory is a file",
         [](auto& h, auto&) { fs::remove_all(h / "game"), test::writeFile(h / "game", ""); }},
        {"no libraries folder", [](auto& h, auto&) { fs::remove_all(h / "libraries"); }},
        {"no assets folder", [](auto& h, auto&) { fs::remove_all(h / "assets"); }},
        {"no game jar", [](auto&, auto& v) { fs::remove(v / "1.0.jar"); }},
        {"game jar is a folder",
         [](auto&, auto& v) { fs::remove(v / "1.0.jar"), fs::create_directory(v / "1.0.jar"); }},
        {"no version description", [](auto&, auto& v) { fs::remove(v / "1.0.json"); }},
        {"version description is a folder",
         [](auto&, auto& v) { fs::remove(v / "1.0.json"), fs::create_directory(v / "1.0.json"); }},
        {"no natives folder", [](auto&, auto& v) { fs::remove_all(v / "natives-windows-x86_64"); }},
    };
    for (const auto& c : cases) {
        // Rebuilds the folder for each case and closes the previous dialog, without which
        // expectFatal would count more than one. The framework's own TearDown follows the last
        // case.
        TearDown();
        SetUp();
        c.spoil(home, version);
        expectFatal(SETUP_ERROR, c.name);
    }
}

TEST_F(GameLauncherDialogTest, DescriptionNotInUtf8ShowsTheReadMessage) {
    // The same description with a name in Big5.
    std::string bytes = DESCRIPTION;
    // Swaps four bytes for four and leaves the JSON structure alone, so the encoding is the only
    // thing wrong. 0xB9 is a continuation byte and cannot begin a UTF-8 character.
    bytes.replace(bytes.find("Main"), 4, "\xb9\xcf\xa6\x57");
    test::writeFile(version / "1.0.json", bytes);
    expectFatal(READ_ERROR, "not UTF-8");
}

TEST_F(GameLauncherDialogTest, UnreadableDescriptionShowsTheReadMessage) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    // The file still exists as a regular file, so the folder check passes and the failure comes
    // from reading it.
    fs::permissions(version / "1.0.json", fs::perms::none);
    expectFatal(READ_ERROR, "unreadable");
}

TEST_F(GameLauncherDialogTest, InvalidDescriptionFailsWithoutAMessage) {
    // Readable UTF-8 that stops where a value is due, so reading succeeds and parsing fails.
    test::writeFile(version / "1.0.json", "{\"mainClass\": ");
    EXPECT_THROW(launch(), TarnholmError);
    // Gives a dialog that was only queued the time to appear before its absence is checked.
    test::pumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(test::windowsTitled("錯誤").isEmpty());
}

}  // namespace
