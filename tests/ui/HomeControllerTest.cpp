/*
 * Drives the launcher's main window against a demo server whose files and scenario are made by a
 * Python script. A test first calls services() to route a manifest and register the three global
 * services, then opens the window and acts on its widgets by object name. When the installed
 * version differs from the manifest's, opening starts an update run, and the server status query
 * runs beside it. Both finish through the event loop, so the tests wait on what the widgets show.
 * Since the services, the server and the window are shared across tests, TearDown waits for both
 * activities before closing anything.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "platform/Paths.h"
#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/DialogController.h"
#include "services/VersionControl.h"
#include "signin/MinecraftAuth.h"
#include "support/DeepJson.h"
#include "support/QtApp.h"
#include "support/World.h"
#include "ui/HomeController.h"
#include "ui/LoadingController.h"
#include "ui/Main.h"

using namespace tarnholm;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The demo's world: its file store (with the test game) and its scenario.
struct DemoWorld {
    test::World world;
    test::TempDir storeDir{"store"};
    Json scenario;
    DemoWorld() {
        world.useInThisProcess();
        // The paths are put in single quotes so that the shell keeps spaces in them. The script
        // fills the store folder and prints the scenario as JSON.
        const std::string command = "python3 '" + std::string(TARNHOLM_SOURCE_DIR) +
                                    "/tools/world/demo.py' --make-world '" + storeDir.native() +
                                    "/store'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        // fread returns fewer bytes than asked only at the end or on an error, so 10000 bytes
        // arrive as 4096, 4096 and 1808, and the next call returns 0 and ends the loop. A failed
        // popen skips the loop.
        while (pipe != nullptr) {
            const size_t n = fread(buffer, 1, sizeof buffer, pipe);
            if (n == 0) break;
            out.append(buffer, n);
        }
        // pclose waits for the script and returns its exit status, so a script that printed
        // something and then failed is rejected too. The null test comes first because pclose must
        // not be given a null pipe.
        if (pipe == nullptr || pclose(pipe) != 0) throw std::runtime_error("demo world not made");
        scenario = Json::parse(out);
    }
    // Returns a copy, so callers may change it without touching the scenario. The const lookup
    // adds no missing keys: the scenario has to contain this route with a "json" body.
    Json manifest() const { return scenario["routes"]["/game/manifest.json"]["json"]; }
    std::string gameVersion() const { return manifest()["version"]; }
};

DemoWorld& demo() {
    // Made on first use, so the script runs once per process. It is never deleted, which keeps it
    // usable for later tests and runs no destructor for it at program end.
    static DemoWorld* d = new DemoWorld();
    return *d;
}

struct HomeFixture : ::testing::Test {
    std::unique_ptr<test::TempDir> launcherDir;
    int exits = 0;

    void SetUp() override {
        test::qtApp();
        demo().world.useInThisProcess();
        // Puts the demo's routes back, since tests replace some of them.
        demo().world.setScenario(demo().scenario);
        launcherDir = std::make_unique<test::TempDir>("launcher");
        Main::localPath = launcherDir->windows();
        Main::execution = Main::localPath + "\\tarnholm-launcher";
        platform::setExitHookForTesting([this] { ++exits; });
    }
    void TearDown() override {
        // Nothing of a test may still run when the next begins or the program ends: a run
        // under way, or a status query. A closed window is deleted meanwhile.
        if (window() != nullptr) {
            // A failed run leaves the progress bar showing for good, so an open dialog also counts
            // as its end. Without that alternative each such test would wait the full 30 seconds.
            waitUntil([&] { return !progressShown() || dialogOpen(); }, std::chrono::seconds(30));
            // The refresh button is disabled while a query runs. The window can disappear during
            // the wait, and button() dereferences it, so null is tested first.
            waitUntil([] { return window() == nullptr || button("btnRefresh")->isEnabled(); },
                      std::chrono::seconds(30));
        }
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        test::pumpFor(std::chrono::milliseconds(20));
        platform::setExitHookForTesting(nullptr);
    }

    // The three services of a start-up sequence, with the manifest's members replaced.
    void services(const Json& manifestChanges = Json::object(),
                  const std::optional<std::string>& installed = std::nullopt) {
        // Each change replaces a member of the manifest, and a null value removes it: {"version":
        // null} gives a manifest with no version at all. With no changes the demo's manifest is
        // served as it is.
        Json manifest = demo().manifest();
        for (auto& [k, v] : manifestChanges.items()) {
            if (v.is_null())
                manifest.erase(k);
            else
                manifest[k] = v;
        }
        demo().world.route("/game/manifest.json", {{"json", manifest}});
        // Built after SetUp has pointed Main::localPath at this test's folder. The installed
        // version is saved, not just set, so that storedVersion() can see it.
        auto store = std::make_shared<DataFile>();
        if (installed) store->setAndSave("version", *installed);
        DataFile::setInstance(store);
        VersionControl::setInstance(
            std::make_shared<VersionControl>(demo().world.url("/game/manifest.json")));
        MinecraftAuth::setInstance(std::make_shared<MinecraftAuth>());
    }

    static QWidget* window() { return HomeController::currentStage(); }
    static HomeController* controller() { return HomeController::getHomeController(); }
    // This and the other lookups below need an open window and an existing widget name, as neither
    // is checked.
    static QPushButton* button(const char* name) { return window()->findChild<QPushButton*>(name); }
    static QLabel* label(const char* name) { return window()->findChild<QLabel*>(name); }
    static QProgressBar* bar() { return window()->findChild<QProgressBar*>("progress"); }
    // Asks whether the bar would show if the window did, so the answer does not depend on the
    // window being on screen.
    static bool progressShown() { return window() != nullptr && bar()->isVisibleTo(window()); }
    static QString playText() { return button("btnStart")->text(); }
    // A stage can outlive its showing, so a non-null one alone does not mean that a dialog is
    // open. dialogText() relies on this having been true.
    static bool dialogOpen() {
        return DialogController::currentStage() != nullptr &&
               DialogController::currentStage()->isVisible();
    }
    static QString dialogText() {
        return DialogController::currentStage()->findChild<QLabel*>("dContent")->text();
    }
    static bool waitUntil(const std::function<bool()>& c,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return test::waitUntil(c, limit);
    }
    // The play button's text doubles as the window's state: this one means ready, "更新中" with a
    // percentage means updating and "啟動中" means starting.
    static bool waitReady() {
        return waitUntil([] { return playText() == QStringLiteral("開始遊戲"); });
    }
    // Enabled: Log-out, Repair, Play.
    static std::vector<bool> enabledStates() {
        return {button("btnLogout")->isEnabled(), button("btnRepair")->isEnabled(),
                button("btnStart")->isEnabled()};
    }
    fs::path gameFolder() const { return launcherDir->path() / "minecraft"; }
    static std::string storedVersion() { return DataFile().getValue("version").value_or("<none>"); }
};

const std::vector<bool> ALL_ENABLED{true, true, true};
const std::vector<bool> ALL_DISABLED{false, false, false};

}  // namespace

TEST_F(HomeFixture, OpensCentredAndSynchronisesAFreshGameFolderToReady) {
    services();
    // Placed before the window opens, so the first run already finds a file that the manifest does
    // not list.
    test::writeFile(gameFolder() / "mods" / "old.jar", "unlisted");
    HomeController::open();
    ASSERT_NE(window(), nullptr);

    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Tarnholm 啟動器 v1.0.9"));
    EXPECT_EQ(window()->size(), QSize(1000, 600));
    EXPECT_TRUE(window()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window()->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(window()->isVisible());
    const QRect bounds = QGuiApplication::primaryScreen()->availableGeometry();
    // On an available area of 1920 by 1080 this is (460, 240): (1920 - 1000) / 2 and (1080 - 600)
    // / 2.
    EXPECT_EQ(window()->pos(), QPoint((bounds.width() - 1000) / 2, (bounds.height() - 600) / 2));

    EXPECT_EQ(label("launcherVersion")->text(), QStringLiteral("1.0.9"));
    EXPECT_EQ(label("serverIp")->text(), QStringLiteral("play.tarnholm.example"));
    EXPECT_EQ(label("latestVersion")->text(), platform::q(demo().gameVersion()));
    // No installed version was given to services(), and the empty stored version is shown as this
    // text.
    EXPECT_EQ(label("currentVersion")->text(), QStringLiteral("未下載"));
    EXPECT_EQ(label("serverStatus")->text(), QStringLiteral("檢查中"));
    EXPECT_FALSE(button("btnRefresh")->isEnabled());
    // Nothing of the run has reached the window yet: the updating state as entered.
    EXPECT_EQ(playText(), QStringLiteral("更新中 0%"));
    EXPECT_EQ(enabledStates(), ALL_DISABLED);
    EXPECT_TRUE(progressShown());
    EXPECT_EQ(bar()->value(), 0);

    ASSERT_TRUE(waitReady()) << playText().toStdString();
    EXPECT_EQ(enabledStates(), ALL_ENABLED);
    EXPECT_FALSE(progressShown());
    EXPECT_EQ(label("currentVersion")->text(), platform::q(demo().gameVersion()));
    EXPECT_EQ(storedVersion(), demo().gameVersion());
    EXPECT_TRUE(fs::is_regular_file(gameFolder() / "versions" / "tarnholm" / "tarnholm.json"));
    EXPECT_TRUE(fs::is_regular_file(gameFolder() / "config" / fs::path(u8"歡迎.txt")));
    // The folder goes along with its only file, not just the file.
    EXPECT_FALSE(fs::exists(gameFolder() / "mods"));

    // The query is independent of the update run and may end later, so being ready does not imply
    // that the status has arrived.
    ASSERT_TRUE(waitUntil([] { return button("btnRefresh")->isEnabled(); }));
    EXPECT_EQ(label("serverStatus")->text(), QStringLiteral("在線"));
    EXPECT_EQ(label("serverPlayers")->text(), QStringLiteral("7 / 50"));
    EXPECT_FALSE(demo().world.requestsTo("/2/play.tarnholm.example").empty());
    EXPECT_EQ(exits, 0);
}

TEST_F(HomeFixture, InstalledVersionIsComparedIgnoringLetterCaseOnly) {
    struct Case {
        std::string installed, latest;
        bool ready;
        const char* shown;
    };
    // The comparison is textual: "1.2" and "1.2.0" differ and cause a run, while "-A" and "-a" do
    // not, and the stored spelling stays on show. Two empty versions are equal, so the window is
    // ready although it says that nothing is downloaded.
    const Case cases[] = {
        {"1.20.1-A", "1.20.1-a", true, "1.20.1-A"},
        {"1.2", "1.2.0", false, "1.2"},
        {"", "", true, "未下載"},
        {"", "1.0", false, "未下載"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed + " / " + c.latest);
        services({{"version", c.latest}}, c.installed);
        HomeController::open();
        EXPECT_EQ(label("currentVersion")->text(), QString::fromUtf8(c.shown));
        if (c.ready) {
            // Checked straight after opening, with no wait: with equal versions the window must
            // not pass through the updating state.
            EXPECT_EQ(playText(), QStringLiteral("開始遊戲"));
            EXPECT_EQ(enabledStates(), ALL_ENABLED);
            EXPECT_FALSE(progressShown());
            // Leaves time for a run started by mistake to store its version; in the first case
            // that would turn "1.20.1-A" into "1.20.1-a".
            test::pumpFor(std::chrono::milliseconds(200));
            EXPECT_EQ(storedVersion(), c.installed) << "no run was started";
        } else {
            EXPECT_EQ(playText(), QStringLiteral("更新中 0%"));
            EXPECT_EQ(enabledStates(), ALL_DISABLED);
            EXPECT_TRUE(waitReady());
            EXPECT_EQ(storedVersion(), c.latest);
        }
        // The next case opens a window of its own, and the helpers look only at the current one.
        window()->close();
    }
    // A manifest without "version": the run stores the empty text and shows it.
    services({{"version", nullptr}}, "1.0");
    HomeController::open();
    ASSERT_TRUE(waitReady());
    // After a run the label takes the manifest's text as it is, even when empty. The replacement
    // text "未下載" appears when a window opens on an empty stored version.
    EXPECT_EQ(label("currentVersion")->text(), QString());
    EXPECT_EQ(storedVersion(), "");
}

TEST_F(HomeFixture, ProgressShowsTheWholePercentTruncated) {
    // Equal versions, so no run is under way that could set percentages of its own.
    services({}, demo().gameVersion());
    HomeController::open();
    const std::pair<double, const char*> cases[] = {
        {37.8, "更新中 37%"}, {99.99, "更新中 99%"}, {100, "更新中 100%"}, {0, "更新中 0%"}};
    for (const auto& [percent, text] : cases) {
        controller()->setUpdatePercentage(percent);
        EXPECT_EQ(playText(), QString::fromUtf8(text));
        // The bar is finer than the text. For 37.8 it must lie within 0.001 of 0.378, which a bar
        // counting whole percents would miss at both 0.37 and 0.38. Comparing fractions leaves its
        // maximum open.
        EXPECT_NEAR(double(bar()->value()) / bar()->maximum(), percent / 100, 0.001);
    }
}

TEST_F(HomeFixture, PlayRefusesWhatIsNoJavaRuntimeAndStaysReady) {
    services({}, demo().gameVersion());
    test::TempDir java("java");
    // A folder with an acceptable name, so the path exists and only its kind is wrong.
    fs::create_directories(java.path() / "java.exe");
    test::writeFile(java.path() / "javaw.bat", "");
    test::writeFile(java.path() / "javaw.exe.txt", "");
    const std::string invalid = "無效的 Java 位置，請重新設置。";
    // An empty path has a message of its own. The others share one and fail for different reasons:
    // absent, a folder, a wrong extension, and a valid name followed by a further extension.
    const std::pair<std::string, std::string> cases[] = {
        {"", "請先設置 Java 位置。"},
        {(java.path() / "missing" / "javaw.exe").string(), invalid},
        {(java.path() / "java.exe").string(), invalid},  // a folder
        {(java.path() / "javaw.bat").string(), invalid},
        {(java.path() / "javaw.exe.txt").string(), invalid},
    };
    HomeController::open();
    ASSERT_TRUE(waitReady());
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        // Set on the registered service while the window is open: the path is read at the click,
        // not when the window is made.
        DataFile::getInstance()->set("java_path", path);
        button("btnStart")->click();
        ASSERT_TRUE(dialogOpen());
        EXPECT_EQ(dialogText(), platform::q(message));
        // A wrong setting is for the user to correct, so unlike the fatal messages this one must
        // not end the launcher.
        EXPECT_FALSE(DialogController::currentForceExit());
        EXPECT_EQ(playText(), QStringLiteral("開始遊戲"));
        EXPECT_EQ(enabledStates(), ALL_ENABLED);
        DialogController::currentStage()->findChild<QPushButton*>("button")->click();
        // The next round asserts that a dialog is open, which this one would satisfy if it were
        // still showing.
        EXPECT_TRUE(waitUntil([] { return !dialogOpen(); }));
    }
    EXPECT_EQ(exits, 0);
}

TEST_F(HomeFixture, PlayTakesJavaInAnyLetterCaseAndStaysStartingWhenTheLaunchFails) {
    test::TempDir java("java");
    std::vector<std::string> names = {"JAVAW.EXE", "Java.exe"};
#ifndef _WIN32
    // Outside Windows the name without an extension is accepted as well.
    names.push_back("java");
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // An empty file is enough to get past the Java check, which shows that the content is not
        // examined. The launch then fails on the game folder.
        test::writeFile(java.path() / name, "");
        // The game folder lacks everything: the launch shows its own message and does not start.
        services({}, demo().gameVersion());
        DataFile::getInstance()->set("java_path", (java.path() / name).string());
        HomeController::open();
        ASSERT_EQ(playText(), QStringLiteral("開始遊戲"));
        button("btnStart")->click();
        // The failed launch does not return the window to ready: it stays in the starting state
        // with its buttons disabled behind the fatal message.
        EXPECT_EQ(playText(), QStringLiteral("啟動中"));
        EXPECT_EQ(enabledStates(), ALL_DISABLED);
        ASSERT_TRUE(dialogOpen());
        EXPECT_EQ(dialogText(), QStringLiteral("啓動設置配置錯誤，請嘗試修復遊戲或聯絡管理員。"));
        // Closed without pressing its button, as the button of a force-exit message would run the
        // exit hook and spoil the count below.
        DialogController::currentStage()->close();
        window()->close();
    }
    EXPECT_EQ(exits, 0);
}

TEST_F(HomeFixture, PlayStartsTheGameWithTheSettingsAndEndsTheLauncher) {
    const fs::path java = "/usr/bin/java";
    ASSERT_TRUE(fs::exists(java)) << "the tests need a Java runtime";
    test::TempDir out("game");
    const fs::path record = out.path() / "started.json";
    // The started game inherits the environment and writes its command line and working folder to
    // this path. It must be set before the click and stay set until the record exists.
    setenv("TARNHOLM_GAME_RECORD", record.c_str(), 1);
    services();
    HomeController::open();
    ASSERT_TRUE(waitReady());
    DataFile::getInstance()->set("java_path", java.string());
    // One setting feeds both heap options: 256 becomes -Xms256M and -Xmx256M.
    DataFile::getInstance()->set("max_ram", "256");
    button("btnStart")->click();
    // The exit is requested within the click itself, before the game has recorded anything: the
    // launcher does not wait for the game.
    EXPECT_EQ(exits, 1);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(60)));
    unsetenv("TARNHOLM_GAME_RECORD");
    const Json started = Json::parse(test::readFile(record));
    const auto command = started["command"].get<std::vector<std::string>>();
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command[0], "/usr/bin/java");
    // Compares whole arguments, so a longer option that merely contains the text does not count.
    auto has = [&](const std::string& arg) {
        return std::find(command.begin(), command.end(), arg) != command.end();
    };
    EXPECT_TRUE(has("-Xms256M"));
    EXPECT_TRUE(has("-Xmx256M"));
    EXPECT_TRUE(has("tarnholm.game.Game"));
    EXPECT_TRUE(has("--username"));
    // The folder is resolved first because a process reports its working folder without symbolic
    // links, which a temporary path may contain.
    EXPECT_EQ(fs::path(started["cwd"].get<std::string>()), fs::canonical(gameFolder()));
}

TEST_F(HomeFixture, DragStripKeepsTheGrabbedPointUnderThePointer) {
    services({}, demo().gameVersion());
    HomeController::open();
    QWidget* strip = window()->findChild<QWidget*>("paneMoveWindow");
    ASSERT_NE(strip, nullptr);
    window()->move(200, 100);
    // The window stands at (200, 100) and the pointer at (300, 120), so the grabbed point is (100,
    // 20) within the window. The events carry their positions themselves and are delivered at
    // once, so the real cursor plays no part.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 20), QPointF(300, 120), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &press);
    QMouseEvent drag(QEvent::MouseMove, QPointF(400, 200), QPointF(600, 300), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &drag);
    // The pointer moved to (600, 300); taking off the grabbed offset gives (600 - 100, 300 - 20).
    EXPECT_EQ(window()->pos(), QPoint(500, 280));
    // Moving without the button held moves nothing.
    QMouseEvent hover(QEvent::MouseMove, QPointF(10, 10), QPointF(50, 50), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &hover);
    EXPECT_EQ(window()->pos(), QPoint(500, 280));
}

TEST_F(HomeFixture, ServerStatusShowsWhatTheAnswerSays) {
    struct Case {
        const char* name;
        Json answer;
        const char* status;
        const char* players;
    };
    auto object = [](const Json& body, int status = 200) {
        return Json{{"status", status}, {"json", body}};
    };
    // Sends the body as raw text, for answers that a Json value would not reproduce exactly, such
    // as -0, or that are not JSON. The content type is no obstacle: the negative zero case is
    // served as HTML and still reads as online.
    auto text = [](const std::string& body, int status = 200) {
        return Json{
            {"status", status}, {"body", body}, {"headers", {{"Content-Type", "text/html"}}}};
    };
    // Online needs a true "online" and a "players" object holding two whole numbers within 32
    // bits; anything less shows offline and hides both counts. 2147483648 is one above the largest
    // such value, and 1.0 fails for being written as a fraction. The HTTP status is not
    // considered, so a 404 with a proper body counts, and a negative count is shown as it is.
    const Case cases[] = {
        {"online", object({{"online", true}, {"players", {{"online", 12}, {"max", 100}}}}), "在線",
         "12 / 100"},
        {"none on", object({{"online", true}, {"players", {{"online", 0}, {"max", 20}}}}), "在線",
         "0 / 20"},
        {"negative", object({{"online", true}, {"players", {{"online", -1}, {"max", 20}}}}), "在線",
         "-1 / 20"},
        {"offline with numbers",
         object({{"online", false}, {"players", {{"online", 3}, {"max", 20}}}}), "離線", "? / ?"},
        {"no online member", object({{"players", {{"online", 3}, {"max", 20}}}}), "離線", "? / ?"},
        {"online without players", object({{"online", true}}), "離線", "? / ?"},
        {"players not an object", object({{"online", true}, {"players", 5}}), "離線", "? / ?"},
        {"count not a number",
         object({{"online", true}, {"players", {{"online", "3"}, {"max", 20}}}}), "離線", "? / ?"},
        {"count beyond 32 bits",
         object({{"online", true}, {"players", {{"online", 1}, {"max", 2147483648LL}}}}), "離線",
         "? / ?"},
        {"404 with an object",
         object({{"online", true}, {"players", {{"online", 1}, {"max", 2}}}}, 404), "在線",
         "1 / 2"},
        {"array", text("[1, 2]"), "離線", "? / ?"},
        {"bare true", text("true"), "離線", "? / ?"},
        {"empty", text(""), "離線", "? / ?"},
        {"HTML page", text("<html><body>502 Bad Gateway</body></html>", 502), "離線", "? / ?"},
        {"dropped", Json{{"drop", true}}, "離線", "? / ?"},
        {"negative zero", text(R"({"online":true,"players":{"online":-0,"max":20}})"), "在線",
         "0 / 20"},
        {"count with a fraction", text(R"({"online":true,"players":{"online":1.0,"max":20}})"),
         "離線", "? / ?"},
        {"nested too deeply", text(test::withDeepMember(R"("online":true)")), "離線", "? / ?"},
    };
    services({}, demo().gameVersion());
    demo().world.route("/2/*", cases[0].answer);
    HomeController::open();
    // The query started by opening must be over first, or the button would still be disabled and
    // the first click would do nothing.
    ASSERT_TRUE(waitUntil([] { return button("btnRefresh")->isEnabled(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wildcard answers for whatever server address the manifest names. It is replaced
        // before the click so that the new query meets the new answer.
        demo().world.route("/2/*", c.answer);
        button("btnRefresh")->click();
        // The checking state comes at once, before any answer.
        EXPECT_EQ(label("serverStatus")->text(), QStringLiteral("檢查中"));
        EXPECT_EQ(label("serverPlayers")->text(), QStringLiteral("? / ?"));
        EXPECT_FALSE(button("btnRefresh")->isEnabled());
        ASSERT_TRUE(waitUntil([] { return button("btnRefresh")->isEnabled(); }));
        EXPECT_EQ(label("serverStatus")->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(label("serverPlayers")->text(), QString::fromUtf8(c.players));
    }
}

TEST_F(HomeFixture, ServerAddressIsSentUnchangedOrNotAtAll) {
    demo().world.route("/2/*",
                       {{"json", {{"online", true}, {"players", {{"online", 1}, {"max", 9}}}}}});
    services({{"server", ""}}, demo().gameVersion());
    // Cleared before the window opens, so the count below covers just the query that opening
    // sends.
    demo().world.clearRequests();
    HomeController::open();
    ASSERT_TRUE(waitUntil([] { return button("btnRefresh")->isEnabled(); }));
    // An empty address is still asked for, leaving nothing after the last slash.
    EXPECT_EQ(demo().world.requestsTo("/2/").size(), 1u);
    EXPECT_EQ(label("serverStatus")->text(), QStringLiteral("在線"));
    window()->close();

    // The space makes this unfit for a web address. It is neither escaped nor shortened: the
    // status goes offline with no request sent.
    services({{"server", "bad host"}}, demo().gameVersion());
    demo().world.clearRequests();
    HomeController::open();
    ASSERT_TRUE(waitUntil([] { return button("btnRefresh")->isEnabled(); }));
    EXPECT_EQ(label("serverStatus")->text(), QStringLiteral("離線"));
    EXPECT_EQ(label("serverPlayers")->text(), QStringLiteral("? / ?"));
    // rfind with position 0 can match only at the start, so this tells whether the path begins
    // with "/2/". The earlier window's request was cleared above and does not interfere.
    for (const Json& r : demo().world.requests())
        EXPECT_NE(r["path"].get<std::string>().rfind("/2/", 0), 0u) << r["path"];
}

TEST_F(HomeFixture, RepairReplacesChangedFilesAndDeletesUnlistedOnes) {
    services();
    HomeController::open();
    ASSERT_TRUE(waitReady());
    const fs::path options = gameFolder() / "options.txt";
    // Read after the first run, so this is the file as the server delivers it.
    const std::string original = test::readFile(options);
    test::writeFile(options, "changed by the player");
    test::writeFile(gameFolder() / "saves" / "world.dat", "a world");
    test::writeFile(gameFolder() / "mods" / "stray.jar", "not listed");
    // The installed version already equals the manifest's, so it is the button and not a version
    // difference that starts this run.
    button("btnRepair")->click();
    EXPECT_EQ(playText(), QStringLiteral("更新中 0%"));
    EXPECT_EQ(enabledStates(), ALL_DISABLED);
    EXPECT_TRUE(progressShown());
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(test::readFile(options), original);
    EXPECT_FALSE(fs::exists(gameFolder() / "mods" / "stray.jar"));
    // The player's own world, which "ignore_delete" names, stays.
    EXPECT_EQ(test::readFile(gameFolder() / "saves" / "world.dat"), "a world");
}

TEST_F(HomeFixture, AFailedDownloadShowsTheFatalMessageWithItsTag) {
    Json files = demo().manifest()["files"];
    // Lists a file that the demo's store does not hold, so its download is bound to fail.
    files.push_back({{"path", "mods\\missing.jar"}, {"checksum", "1"}});
    services({{"files", files}});
    HomeController::open();
    ASSERT_TRUE(waitUntil(dialogOpen));
    EXPECT_EQ(dialogText(), QStringLiteral("無法與下載伺服器建立連接，請重試或聯繫管理員。[U5]"));
    EXPECT_TRUE(DialogController::currentForceExit());
    // Time for the run to go on if it were going to: the window must remain in the updating state
    // and not turn ready behind the message.
    test::pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(playText().startsWith(QStringLiteral("更新中 "))) << playText().toStdString();
    EXPECT_EQ(enabledStates(), ALL_DISABLED);
    // A failed run does not record the new version, so the versions still differ and the next
    // start will update again.
    EXPECT_EQ(storedVersion(), "");
}

TEST_F(HomeFixture, LogOutForgetsTheTokenAndOpensANewLoadingWindow) {
    // The new start-up sequence ends at its failure message here: no sign-in window opens.
    demo().world.route("/tarnholm/launcher.json", {{"status", 503}, {"body", "down"}});
    // The server status answers only once the window is gone.
    demo().world.route(
        "/2/*",
        {{"delay", 0.5}, {"json", {{"online", true}, {"players", {{"online", 7}, {"max", 50}}}}}});
    services({}, demo().gameVersion());
    DataFile::getInstance()->setAndSave("token", "xbl-user-token");
    HomeController::open();
    // These become null when their objects are deleted, so they can be tested after the window is
    // gone. They have to be taken before the click, because window() then stops returning it.
    QPointer<QWidget> mainWindow = window();
    QPointer<HomeController> mainController = controller();
    ASSERT_NE(mainController, nullptr);
    button("btnLogout")->click();
    // Read through a new DataFile, so the token is cleared in the saved store and not just in
    // memory. The entry stays, with an empty text.
    EXPECT_EQ(DataFile().getValue("token"), std::optional<std::string>(""));
    ASSERT_NE(LoadingController::currentStage(), nullptr);
    EXPECT_TRUE(LoadingController::currentStage()->isVisible());
    // The window is hidden within the click but deleted later by the event loop, since the click
    // still comes from one of its own buttons.
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_FALSE(mainWindow->isVisible());
    EXPECT_TRUE(waitUntil([] { return dialogOpen(); }));
    // The closed main window is deleted, and its controller with it.
    EXPECT_TRUE(waitUntil([&] { return mainWindow == nullptr; }));
    EXPECT_EQ(mainController, nullptr);
    EXPECT_EQ(window(), nullptr);
    // Its status query ends after it, without a window to report to.
    ASSERT_TRUE(
        waitUntil([] { return !demo().world.requestsTo("/2/play.tarnholm.example").empty(); }));
    // Longer than the half-second delay of the answer, so the answer arrives while the test still
    // runs and after the window has been deleted.
    test::pumpFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(exits, 0);
}

TEST_F(HomeFixture, CloseImageEndsTheLauncher) {
    services({}, demo().gameVersion());
    HomeController::open();
    // childAt finds only visible children, so the window has to be on screen before it is asked.
    // The same holds for the link test below.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    // Close to the top right corner of the 1000 by 600 window. The image is found by position, so
    // moving it in the layout breaks this test.
    QWidget* close = window()->childAt(975, 23);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(exits, 1);
}

TEST_F(HomeFixture, CommunityLinkReachesTheUrlHandlerOnlyAsAWebAddress) {
    // xdg-open hands every address it cannot place to $BROWSER: a recorder here.
    ASSERT_TRUE(fs::exists("/usr/bin/xdg-open")) << "the tests need xdg-utils";
    test::TempDir tools("browser");
    const fs::path log = tools.path() / "opened.txt";
    const fs::path browser = tools.path() / "browser";
    // Appends each argument on a line of its own, so two calls, or one address split at its space,
    // would both show in the log.
    test::writeFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    setenv("BROWSER", browser.c_str(), 1);
    // xdg-open can choose a desktop's own opener by this variable, and that would pass over
    // $BROWSER.
    unsetenv("XDG_CURRENT_DESKTOP");
    // Refused ones first: had any of them gone out, it would arrive before the last one.
    const std::string web = "https://discord.example/invite?code=a b&x=1";
    // Another scheme, a program name, no link at all (services() removes a null member) and
    // finally a web address.
    for (const Json& link :
         {Json("steam://run/4000"), Json("calc.exe"), Json(nullptr), Json(web)}) {
        SCOPED_TRACE(link.dump());
        services({{"discord", link}}, demo().gameVersion());
        HomeController::open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        QWidget* image = window()->childAt(500, 554);
        ASSERT_NE(image, nullptr);
        QTest::mouseClick(image, Qt::LeftButton);
        EXPECT_EQ(playText(), QStringLiteral("開始遊戲"));
        // Lets the status query end before the window closes, so none is left running into the
        // next round.
        waitUntil([] { return button("btnRefresh")->isEnabled(); });
        window()->close();
    }
    // The opener is a separate process, so its line appears some time after the click. The newline
    // marks it as complete.
    EXPECT_TRUE(waitUntil([&] { return test::readFile(log).find('\n') != std::string::npos; }));
    unsetenv("BROWSER");
    // Compares the whole log: a refused link that had gone out would have added a line.
    EXPECT_EQ(test::readFile(log), web + "\n");
}
