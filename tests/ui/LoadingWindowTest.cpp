/*
 * Runs the loading window inside the test process against the shared test world, which plays the
 * manifest server. Each test routes an answer for the launcher manifest first and opens the window
 * afterwards, because the worker asks for it as soon as the window opens. The outcome is then read
 * from the widgets: the message label, the error dialogs and the count of exits kept by the
 * fixture's hook. Since the world and the top-level widgets outlive a single test, request counts
 * are compared with an earlier value and windows are closed between rounds.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "platform/Ui.h"
#include "services/DialogController.h"
#include "support/DeepJson.h"
#include "support/QtApp.h"
#include "support/World.h"
#include "ui/LoadingController.h"
#include "ui/Main.h"

using namespace tarnholm;
using nlohmann::json;

namespace {

test::World& world() {
    return tarnholm::test::sharedWorld();
}

// Gives each test its own launcher folder, while the Qt application and the world are shared by
// the process. An exit is counted in exits, so the test can go on after the launcher would have
// ended.
struct LoadingFixture : ::testing::Test {
    std::unique_ptr<test::TempDir> launcherDir;
    int exits = 0;
    void SetUp() override {
        test::qtApp();
        world();
        world().useInThisProcess();
        launcherDir = std::make_unique<test::TempDir>("launcher");
        Main::localPath = launcherDir->windows();
        Main::execution = Main::localPath + "\\tarnholm-launcher";
        platform::setExitHookForTesting([this] { ++exits; });
    }
    void TearDown() override {
        // The windows go first and the event loop runs briefly to handle what closing them queued.
        // The hook is taken away last because it captures this fixture, which is about to be
        // destroyed.
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        test::pumpFor(std::chrono::milliseconds(20));
        platform::setExitHookForTesting(nullptr);
    }
    // Opens a loading window and waits until its worker has asked for the manifest, so that
    // its request never meets a later answer.
    QWidget* openLoading() {
        // The shared world may still hold requests from earlier tests, so only growth counts: with
        // 3 requests seen before, the wait ends at the fourth.
        const size_t before = world().requestsTo("/tarnholm/launcher.json").size();
        auto* window = new QWidget();
        LoadingController::open(window);
        EXPECT_TRUE(test::waitUntil(
            [&] { return world().requestsTo("/tarnholm/launcher.json").size() > before; }));
        return window;
    }
    // A missing label gives an empty text, so a comparison fails instead of following a null
    // pointer.
    static QString message(QWidget* window) {
        auto* label = window->findChild<QLabel*>("labelMessage");
        return label ? label->text() : QString();
    }
    static QList<QWidget*> errorDialogs() { return test::windowsTitled("錯誤"); }
};

}  // namespace

TEST_F(LoadingFixture, WindowLooksAndSitsAsDrawn) {
    world().route("/tarnholm/launcher.json", {{"hang", true}});
    QWidget* w = openLoading();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowTitle(), "Tarnholm 啟動器 v1.0.9");
    EXPECT_EQ(w->size(), QSize(300, 400));
    // 1920 x 1080 screen without a panel: ((1920 - 300) / 2, (1080 - 400) / 2).
    EXPECT_EQ(w->pos(), QPoint(810, 340));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_EQ(w->windowModality(), Qt::NonModal);
    EXPECT_EQ(message(w), "加載中");
    auto* label = w->findChild<QLabel*>("labelMessage");
    // 300 x 16 at (0, 324), grown to hold its 20 px line about the same centre line (y 332).
    EXPECT_EQ(label->geometry(), QRect(0, 322, 300, 20));
    EXPECT_EQ(label->property("styleClass").toStringList(), (QStringList{"zh", "message"}));
    EXPECT_EQ(LoadingController::currentStage(), w);
}

TEST_F(LoadingFixture, CloseImageEndsLauncherWhileWorkerWaits) {
    world().route("/tarnholm/launcher.json", {{"hang", true}});
    QWidget* w = openLoading();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The image is found through its click handler property, since it is a plain label among
    // others. The assertion below stops the test before a null pointer is used.
    QLabel* close = nullptr;
    for (auto* l : w->findChildren<QLabel*>())
        if (l->property("onMouseClicked").toString() == "onButtonCloseClick") close = l;
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->geometry(), QRect(271, 14, 15, 15));
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(2, 2));  // a transparent corner counts
    EXPECT_EQ(exits, 1);
}

TEST_F(LoadingFixture, AnotherVersionStartsTheSelfUpdate) {
    // Older, newer and empty versions and one with a trailing blank all start the update: anything
    // but the exact text "1.0.9" counts as another version, with no ordering and no trimming.
    for (const char* version : {"1.0.8", "1.0.10", "", "1.0.9 ", "1.1.0"}) {
        // An error status does not matter while the body is an object.
        world().route("/tarnholm/launcher.json",
                      {{"status", 404},
                       {"json", {{"version", version}, {"update_pack", "{base}/none.zip"}}}});
        QWidget* w = openLoading();
        EXPECT_TRUE(test::waitUntil([&] { return message(w) == "啟動器更新中"; })) << version;
        // The archive is not there: the self-update ends in its own message.
        ASSERT_TRUE(test::waitUntil([] { return !errorDialogs().empty(); })) << version;
        EXPECT_EQ(errorDialogs().front()->findChild<QLabel*>("dContent")->text(),
                  "更新時發生錯誤，請重啓啓動器嘗試或到官網下載最新版本。");
        // Old dialogs must be gone before the next round, or its wait for a dialog would be met at
        // once by this one.
        w->close();
        for (QWidget* d : errorDialogs()) d->close();
    }
}

TEST_F(LoadingFixture, EveryManifestFailureShowsTheStartUpMessageOnce) {
    // The cases cover an empty body, JSON that is not an object, HTML, a redirect, a missing
    // version, a null version, a dropped connection and nesting that is too deep in either
    // manifest. The HTML case fails through its body, not its status 500: the test above gets past
    // a 404 that carries an object.
    const json answers[] = {
        {{"body", ""}},
        {{"json", json::array({1, 2})}},
        {{"body", "<html><body>Server error</body></html>"}, {"status", 500}},
        {{"status", 302}, {"redirect", "{base}/elsewhere"}, {"body", ""}},
        {{"json", {{"game_info", "x"}}}},
        {{"json", {{"version", nullptr}}}},
        {{"drop", true}},
        {{"body", test::withDeepMember(R"("version":"1.0.9","game_info":"{base}/game/a.json")")}},
        // The game manifest is the one nested too deeply.
        {{"json", {{"version", "1.0.9"}, {"game_info", "{base}/game/deep.json"}}}},
    };
    // Routed once, ahead of the loop, because the rounds replace only the launcher manifest's
    // answer.
    world().route("/game/deep.json", {{"body", test::withDeepMember(R"("version":"1")")}});
    for (const auto& answer : answers) {
        world().route("/tarnholm/launcher.json", answer);
        QWidget* w = openLoading();
        ASSERT_TRUE(test::waitUntil([] { return !errorDialogs().empty(); })) << answer.dump();
        // Keeps the event loop running so that a second dialog would have time to open before they
        // are counted.
        test::pumpFor(std::chrono::milliseconds(300));
        ASSERT_EQ(errorDialogs().size(), 1) << answer.dump();
        QWidget* d = errorDialogs().front();
        EXPECT_EQ(d->findChild<QLabel*>("dContent")->text(), "獲取版本信息失敗。");
        EXPECT_EQ(d->findChild<QPushButton*>("button")->text(), "退出");
        EXPECT_EQ(message(w), "加載中");  // the sequence stopped before anything else
        QTest::mouseClick(d->findChild<QPushButton*>("button"), Qt::LeftButton);
        EXPECT_EQ(exits, 1);
        // Each round expects exactly one exit, so the count starts again from zero.
        exits = 0;
        d->close();
        w->close();
    }
}

TEST_F(LoadingFixture, UnreachableServerShowsTheStartUpMessage) {
    test::TempDir dir;
    test::writeFile(
        dir.path() / "endpoints.json",
        json({{"launcher_manifest_url", "https://127.0.0.1:1/tarnholm/launcher.json"}}).dump());
    // Replaces the endpoints for the whole process. The temporary path lasts to the end of the
    // statement, which is enough because setenv copies the text.
    setenv("TARNHOLM_ENDPOINTS", (dir.path() / "endpoints.json").c_str(), 1);
    // openLoading() would not do here: it waits for a request to reach the world, and this address
    // leads elsewhere.
    LoadingController::open(new QWidget());
    ASSERT_TRUE(test::waitUntil([] { return !errorDialogs().empty(); }));
    test::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(errorDialogs().size(), 1);
    // The variable set above outlasts this test, so the process is pointed back at the shared
    // world.
    world().useInThisProcess();
}
