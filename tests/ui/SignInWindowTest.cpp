// A whole sign-in through the real sign-in window program, under its own X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/VersionControl.h"
#include "signin/MinecraftAuth.h"
#include "support/Launcher.h"
#include "support/QtApp.h"
#include "support/TestDirs.h"
#include "support/World.h"
#include "ui/HomeController.h"
#include "ui/LoadingController.h"
#include "ui/Main.h"

using nlohmann::json;
using tarnholm::DataFile;
using tarnholm::HomeController;
using tarnholm::LoadingController;
using tarnholm::Main;
using tarnholm::MinecraftAuth;
using tarnholm::VersionControl;
using tarnholm::test::World;
namespace test = tarnholm::test;
namespace platform = tarnholm::platform;

namespace {

World& world() {
    return tarnholm::test::sharedWorld();
}

std::optional<std::string> shownPlayer() {
    for (QWidget* w : test::windowsTitled(QStringLiteral("Tarnholm 啟動器 v1.0.9")))
        if (auto* label = w->findChild<QLabel*>(QStringLiteral("username")))
            return platform::s(label->text());
    return std::nullopt;
}

// Sign-in window programs that this process started and that still run.
int signInPrograms() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!in || !std::getline(in, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (name == "tarnholm-signin" && ppid == getpid() && state != 'Z') ++n;
    }
    return n;
}

class SignInWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        world().useInThisProcess();
        Main::localPath = dir.windows();
        DataFile::setInstance(std::make_shared<DataFile>());
        world().route("/game/manifest.json", {{"json", {{"server", "play.tarnholm.example"}}}});
        VersionControl::setInstance(
            std::make_shared<VersionControl>(world().url("/game/manifest.json")));
        world().clearRequests();
        platform::setExitHookForTesting([this] { ++exits; });
        auth = std::make_shared<MinecraftAuth>(LoadingController::openHome);
        MinecraftAuth::setInstance(auth);
    }
    void TearDown() override {
        // The main window's server-status query ends before the window goes.
        if (QPointer<QWidget> home = HomeController::currentStage()) {
            test::waitUntil([home] {
                auto* refresh =
                    home ? home->findChild<QPushButton*>(QStringLiteral("btnRefresh")) : nullptr;
                return refresh == nullptr || refresh->isEnabled();
            });
        }
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        platform::setExitHookForTesting({});
        MinecraftAuth::setInstance(nullptr);
        VersionControl::setInstance(nullptr);
    }

    test::TempDir dir{"signin-window"};
    std::shared_ptr<MinecraftAuth> auth;
    std::atomic<int> exits{0};
};

class SignInWindowTest : public SignInWindowFixture,
                         public ::testing::WithParamInterface<std::string> {};
using SignInWindowEndsTest = SignInWindowFixture;

// The authorize page sends the browser on to the code redirect, in the page itself, in one of
// its frames or in a frame of a page of another origin; the window closes, and the chain signs
// the player in with the same code whichever way it came.
TEST_P(SignInWindowTest, CodeRedirectSignsIn) {
    world().setScenario(
        {{"auth", {{"authorize", GetParam()}, {"code", "M.x%2fy'z|w{v}"}, {"raw_code", true}}}});
    auth->authenticate();
    ASSERT_TRUE(
        test::waitUntil([] { return shownPlayer().has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(*shownPlayer(), "Steve");
    EXPECT_EQ(exits, 0);  // the window's own destruction does not end the launcher

    const auto requests = world().requests();
    std::vector<std::string> paths;
    for (const auto& r : requests) paths.push_back(r["path"]);
    const auto authorize = std::find(paths.begin(), paths.end(), "/oauth20_authorize.srf");
    const auto token = std::find(paths.begin(), paths.end(), "/oauth20_token.srf");
    ASSERT_NE(authorize, paths.end());
    ASSERT_NE(token, paths.end());
    EXPECT_LT(authorize, token);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/oauth20_token.srf"), 1);
    // The browser holds the address as "?code=M.x%2fy%27z|w{v}&lc=1033" (it escapes the quote
    // itself); that code, form-encoded once, is what step 1 sends.
    const std::string body = requests[token - paths.begin()]["body"];
    EXPECT_NE(body.find("&code=M.x%252fy%2527z%7Cw%7Bv%7D&"), std::string::npos) << body;
    EXPECT_EQ(DataFile().getValue("token").value_or(""),
              "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.xbl-user-token");
}

INSTANTIATE_TEST_SUITE_P(Pages, SignInWindowTest,
                         ::testing::Values("redirect", "frames", "cross-frames"));

TEST_F(SignInWindowEndsTest, AccessDeniedEndsTheLauncher) {
    world().setScenario({{"auth", {{"authorize", "denied"}}}});
    auth->authenticate();
    ASSERT_TRUE(test::waitUntil([this] { return exits == 1; }, std::chrono::seconds(120)));
    EXPECT_TRUE(world().requestsTo("/oauth20_token.srf").empty());
}

TEST_F(SignInWindowEndsTest, CodeRedirectWithoutFurtherParametersSendsNothing) {
    world().setScenario({{"auth", {{"redirect_params", ""}}}});
    auth->authenticate();
    // The redirect closes the window, and nothing follows.
    ASSERT_TRUE(test::waitUntil(
        [] { return !world().requestsTo("/oauth20_desktop.srf").empty() && signInPrograms() == 0; },
        std::chrono::seconds(120)));
    test::pumpFor(std::chrono::seconds(2));
    EXPECT_TRUE(world().requestsTo("/oauth20_token.srf").empty());
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(shownPlayer());
}

TEST_F(SignInWindowEndsTest, RedirectInOtherLetterCaseIsIgnored) {
    world().setScenario({{"auth", {{"authorize", "upper"}}}});
    auth->authenticate();
    ASSERT_TRUE(test::waitUntil([] { return !world().requestsTo("/oauth20_desktop.srf").empty(); },
                                std::chrono::seconds(120)));
    test::pumpFor(std::chrono::seconds(2));
    EXPECT_EQ(signInPrograms(), 1);  // the window stays on that page
    EXPECT_TRUE(world().requestsTo("/oauth20_token.srf").empty());
    EXPECT_EQ(exits, 0);
}

// The size of a window of another program, "1000x600".
std::string windowSize(const std::string& window) {
    const auto r = test::runCommand({"xdotool", "getwindowgeometry", window});
    const size_t at = r.output.find("Geometry: ");
    if (at == std::string::npos) return "";
    const size_t end = r.output.find('\n', at);
    return r.output.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
}

// The real launcher: the first start signs in through the window, the second from the token
// that the first one stored, and each ends with the loading window replaced by the next one.
TEST(SignInLauncherTest, FirstStartThroughWindowSecondFromStoredToken) {
    test::qtApp();
    world().useInThisProcess();
    world().setScenario(json::object());
    world().route("/tarnholm/launcher.json",
                  {{"json", {{"version", "1.0.9"}, {"game_info", "{base}/game/manifest.json"}}}});
    world().route("/game/manifest.json", {{"json", {{"version", "1.20.1"}}}});
    test::TempDir folder("signin-launcher");
    const auto launcher = test::installLauncher(folder.path());
    const std::string title = "^Tarnholm 啟動器 v1\\.0\\.9$";
    auto signedIn = [&] {
        const auto windows = test::visibleWindows(title);
        return windows.size() == 1 && windowSize(windows[0]) == "1000x600";
    };
    auto paths = [] {
        std::vector<std::string> out;
        for (const auto& r : world().requests()) out.push_back(r["path"]);
        return out;
    };
    auto count = [](const std::vector<std::string>& v, const std::string& p) {
        return std::count(v.begin(), v.end(), p);
    };

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        world().clearRequests();
        auto process = test::startLauncher(launcher);
        ASSERT_TRUE(test::waitUntil(signedIn, std::chrono::seconds(120)));
        const auto seen = paths();
        EXPECT_EQ(count(seen, "/minecraft/profile"), 1);
        EXPECT_EQ(count(seen, "/oauth20_authorize.srf"), start == 1 ? 1 : 0);
        EXPECT_EQ(count(seen, "/oauth20_token.srf"), start == 1 ? 1 : 0);
        EXPECT_EQ(count(seen, "/xsts/authorize"), 1);
        EXPECT_TRUE(process->running());
    }
    Main::localPath = folder.windows();
    EXPECT_EQ(DataFile().getValue("token").value_or(""),
              "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.xbl-user-token");
}

}  // namespace
