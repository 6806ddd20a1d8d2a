// Windows under a real window manager (openbox), which frames them and keeps their stacking.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <sstream>
#include <thread>

#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/DialogController.h"
#include "signin/MinecraftAuth.h"
#include "signin/WebClient.h"
#include "support/Launcher.h"
#include "support/QtApp.h"
#include "support/TestDirs.h"
#include "support/World.h"
#include "ui/Main.h"

using namespace tarnholm;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

test::World& world() {
    return tarnholm::test::sharedWorld();
}

// The numbers of an X property in order, e.g. _NET_FRAME_EXTENTS "= 1, 1, 20, 1" or
// _NET_CLIENT_LIST_STACKING "window id # 0x400007, 0x600003".
std::vector<long> property(const std::string& window, const std::string& name) {
    const auto r = test::runCommand({"xprop", window == "root" ? "-root" : "-id", window, name});
    std::vector<long> out;
    size_t start = r.output.find(" = ");
    if (start == std::string::npos) start = r.output.find("# ");
    if (start == std::string::npos) return out;
    std::istringstream in(r.output.substr(start + 2));
    for (std::string item; std::getline(in, item, ',');) {
        try {
            out.push_back(std::stol(item, nullptr, 0));
        } catch (const std::exception&) {
            return {};
        }
    }
    return out;
}

// "x,y wxh" of a window's outer bounds: its client area and the frame around it.
std::string outerBounds(const std::string& window) {
    const auto info = test::runCommand({"xwininfo", "-id", window}).output;
    auto field = [&](const std::string& label) {
        const size_t at = info.find(label);
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + label.size()));
    };
    const auto frame = property(window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    if (frame.size() != 4) return "unframed";
    return std::to_string(field("Absolute upper-left X:") - frame[0]) + "," +
           std::to_string(field("Absolute upper-left Y:") - frame[2]) + " " +
           std::to_string(field("Width:") + frame[0] + frame[1]) + "x" +
           std::to_string(field("Height:") + frame[2] + frame[3]);
}

struct WindowManagerTest : ::testing::Test {
    static void SetUpTestSuite() {
        test::qtApp();
        world().useInThisProcess();
        // Its notes about menus it does not find are of no interest here.
        windowManager = std::make_unique<test::Process>(
            "/bin/sh", std::vector<std::string>{"-c", "exec openbox --sm-disable >/dev/null 2>&1"});
        ASSERT_TRUE(test::waitUntil(
            [] { return !property("root", "_NET_SUPPORTING_WM_CHECK").empty(); }, 60s));
    }
    static void TearDownTestSuite() { windowManager.reset(); }
    static inline std::unique_ptr<test::Process> windowManager;
};

class PageWindow : public WebClient {
public:
    using WebClient::WebClient;
    // Its thread still calls back into this object until the window is closed.
    ~PageWindow() override {
        closing = true;
        test::waitUntil([this] { return !windowThreadRunning(); }, 60s);
    }
    std::atomic<int> loaded{0};
    std::atomic<bool> closing{false};

protected:
    void onLocationChange(const LocationEvent&) override {
        ++loaded;
        // Open on its own thread until the test is done with it.
        while (!closing) std::this_thread::sleep_for(20ms);
        close();
    }
    void onClose(const WindowEvent&) override {}
};

TEST_F(WindowManagerTest, SignInWindowBoundsIncludeTheFrameAndAreCentred) {
    world().route("/framed", {{"body", "<html><body>framed</body></html>"},
                              {"headers", {{"Content-Type", "text/html"}}}});
    const std::string title = "WindowManager Framed";
    PageWindow window(title, world().url("/framed"));
    window.open();
    ASSERT_TRUE(test::waitUntil([&] { return window.loaded > 0; }, 90s));
    std::vector<std::string> ids;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (ids = test::visibleWindows("^" + title + "$")).size() == 1; }, 60s));
    // A 1920 x 1080 screen: ((1920 - 1000) / 2, (1080 - 600) / 2).
    std::string bounds;
    EXPECT_TRUE(
        test::waitUntil([&] { return (bounds = outerBounds(ids[0])) == "460,240 1000x600"; }, 20s))
        << bounds;
}

// The launcher's message dialog after a refused profile, and the sign-in window that opens at
// the same time in another program.
TEST_F(WindowManagerTest, MessageDialogStaysAboveTheSignInWindowAfterAProfileRefusal) {
    test::TempDir dir("window-manager");
    Main::localPath = dir.windows();
    auto settings = std::make_shared<DataFile>();
    DataFile::setInstance(settings);
    settings->setAndSave("token", "stored-user-token");
    world().setScenario({{"auth", {{"profile", {{"status", 404}}}, {"authorize", "page"}}}});
    std::atomic<int> exits = 0;
    platform::setExitHookForTesting([&] { ++exits; });
    auto auth = std::make_shared<MinecraftAuth>();
    auth->authenticate();

    std::vector<std::string> signIn;
    ASSERT_TRUE(test::waitUntil(
        [&] { return !(signIn = test::visibleWindows("^Tarnholm 登錄$")).empty(); }, 90s));
    QWidget* dialog = DialogController::currentStage();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dContent")->text(), "無法找到正版信息。");
    const long dialogId = static_cast<long>(dialog->winId());
    const long signInId = std::stol(signIn[0]);
    // Bottom to top, as the window manager keeps them.
    auto above = [&] {
        const auto stack = property("root", "_NET_CLIENT_LIST_STACKING");
        const auto d = std::find(stack.begin(), stack.end(), dialogId);
        const auto s = std::find(stack.begin(), stack.end(), signInId);
        return d != stack.end() && s != stack.end() && d > s;
    };
    // Once the sign-in window has been shown and raised itself, and still afterwards.
    EXPECT_TRUE(test::waitUntil(above, 20s));
    test::pumpFor(1s);
    EXPECT_TRUE(above());
    EXPECT_EQ(exits, 0);

    dialog->close();
    auth.reset();  // closes the sign-in window and waits for its thread
    platform::setExitHookForTesting({});
}

}  // namespace
