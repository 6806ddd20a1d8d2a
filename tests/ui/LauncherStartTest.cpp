// The real launcher executable under Xvfb: what a player sees and what ends the process.
#include <gtest/gtest.h>

#include <sstream>

#include "support/Launcher.h"
#include "support/World.h"

using namespace tarnholm::test;
using nlohmann::json;

namespace {

// A field stays -1 when xdotool prints no line for it, so a failed query shows up as a mismatch in
// the expectations and not as a plausible zero.
struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
};

Geometry geometryOf(const std::string& window) {
    const auto r = runCommand({"xdotool", "getwindowgeometry", "--shell", window});
    Geometry g;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // xdotool prints shell assignments such as "WIDTH=300": eq is 5, the key is the text
        // before it and atoi reads 300 from index 6. Lines without "=" are skipped, and keys other
        // than the four are parsed but dropped.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.w = value;
        if (key == "HEIGHT") g.h = value;
    }
    return g;
}

struct LauncherStart : ::testing::Test {
    World world;
    TempDir folder{"啟動器 folder"};
    std::filesystem::path exe;
    void SetUp() override { exe = installLauncher(folder.path()); }
    std::unique_ptr<Process> start() {
        return startLauncher(exe, {{"TARNHOLM_ENDPOINTS", world.endpointsFile()}});
    }
};

// A regular expression for the window search: the anchors demand the whole title, and the escaped
// dots match only dots.
const char* LOADING_TITLE = "^Tarnholm 啟動器 v1\\.0\\.9$";

}  // namespace

TEST_F(LauncherStart, LoadingWindowAppearsCentredAndCloseImageEndsWithStatusZero) {
    // The worker waits forever on a server that never answers.
    world.route("/tarnholm/launcher.json", {{"hang", true}});
    auto launcher = start();
    const auto windows = waitForWindows(LOADING_TITLE);
    ASSERT_EQ(windows.size(), 1u);
    const Geometry g = geometryOf(windows.front());
    EXPECT_EQ(g.w, 300);
    EXPECT_EQ(g.h, 400);
    EXPECT_EQ(g.x, (1920 - 300) / 2);
    EXPECT_EQ(g.y, (1080 - 400) / 2);
    // The close image is 15 x 15 at (271, 14), so this clicks its middle, (278, 21), relative to
    // the window.
    ASSERT_TRUE(clickInWindow(windows.front(), 271 + 7, 14 + 7));
    EXPECT_EQ(launcher->waitForExit(), 0);
}

TEST_F(LauncherStart, StartUpFailureShowsOneDialogWhoseButtonEndsWithStatusZero) {
    const json answers[] = {
        {{"body", "<!DOCTYPE html><html><body>It works</body></html>"}},
        {{"json", json::array()}},
    };
    for (const auto& answer : answers) {
        world.route("/tarnholm/launcher.json", answer);
        auto launcher = start();
        const auto dialogs = waitForWindows("^錯誤$");
        ASSERT_EQ(dialogs.size(), 1u) << answer.dump();
        const Geometry g = geometryOf(dialogs.front());
        EXPECT_EQ(g.w, 500);
        EXPECT_EQ(g.h, 230);
        // Looks again after the geometry query, so that a second dialog opened in the meantime is
        // noticed.
        EXPECT_EQ(visibleWindows("^錯誤$").size(), 1u);
        // The middle of the 70 x 30 button at (408, 186), which is (443, 201).
        ASSERT_TRUE(clickInWindow(dialogs.front(), 408 + 35, 186 + 15));
        EXPECT_EQ(launcher->waitForExit(), 0) << answer.dump();
    }
}

TEST_F(LauncherStart, ArgumentsChangeNothing) {
    world.route("/tarnholm/launcher.json", {{"json", json::array()}});
    // Built directly because start() hands over no arguments. The array manifest leads to the same
    // dialog as a start without any, so had "--version" or the offscreen platform been obeyed, no
    // such window would appear.
    auto launcher = std::make_unique<Process>(
        exe, std::vector<std::string>{"--version", "-platform", "offscreen", "C:\\x"},
        EnvChanges{{"TARNHOLM_ENDPOINTS", world.endpointsFile()}});
    const auto dialogs = waitForWindows("^錯誤$");
    ASSERT_EQ(dialogs.size(), 1u);
    ASSERT_TRUE(clickInWindow(dialogs.front(), 408 + 35, 186 + 15));
    EXPECT_EQ(launcher->waitForExit(), 0);
}
