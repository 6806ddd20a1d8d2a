// The whole road as a player walks it, with the real launcher against the demo's test world:
// first start, sign-in through the window, synchronisation, settings, Play; then a second start
// that signs in from the stored token. Screenshots of each window go to <build>/screenshots/road.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/Paths.h"
#include "services/DataFile.h"
#include "support/Launcher.h"
#include "support/QtApp.h"
#include "support/World.h"
#include "ui/Main.h"

using namespace tarnholm;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The loading window and the main window share this title, so the test tells them apart by size:
// 300x400 against 1000x600.
const std::string MAIN_TITLE = "^Tarnholm 啟動器 v1\\.0\\.9$";
const std::string SIGN_IN_TITLE = "^Tarnholm 登錄$";
const std::string SETTINGS_TITLE = "^設置$";

// Runs the demo script, which is told to make its world in store, and parses what it prints as the
// scenario. The paths stand in single quotes because popen hands the line to a shell. A pipe that
// does not open or an exit status other than 0 throws, before the output is parsed.
Json demoScenario(const fs::path& store) {
    const std::string command = "python3 '" + std::string(TARNHOLM_SOURCE_DIR) +
                                "/tools/world/demo.py' --make-world '" + store.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reads to the end of the output before pclose, so that the script can write all of it. The
    // null test comes first in the condition and keeps fread away from a pipe that did not open.
    for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe == nullptr || pclose(pipe) != 0) throw std::runtime_error("demo world not made");
    return Json::parse(out);
}

// Cuts the size out of xdotool's answer. "Geometry: " is 10 characters long, so from "  Geometry:
// 1000x600" the text "1000x600" remains. Returns "" when there is no such line, which then matches
// no expected size.
std::string geometry(const std::string& window) {
    const auto r = test::runCommand({"xdotool", "getwindowgeometry", window});
    const size_t at = r.output.find("Geometry: ");
    if (at == std::string::npos) return "";
    const size_t end = r.output.find('\n', at);
    return r.output.substr(at + 10, end - at - 10);
}

// The one visible window with that title and size, or "".
std::string windowOf(const std::string& title, const std::string& size) {
    for (const std::string& w : test::visibleWindows(title))
        if (geometry(w) == size) return w;
    return "";
}

// Polls for up to 120 seconds and keeps the result of the latest look in found. After a time-out
// that is "", so callers must check for an empty result before they click in the window.
std::string waitForWindow(const std::string& title, const std::string& size) {
    std::string found;
    test::waitUntil([&] { return !(found = windowOf(title, size)).empty(); },
                    std::chrono::seconds(120));
    return found;
}

// Captures the root window, that is the whole screen, so a dialog and the window beneath it appear
// in one picture.
void screenshot(const std::string& name) {
    const fs::path folder = fs::path(TARNHOLM_BIN_DIR).parent_path() / "screenshots" / "road";
    fs::create_directories(folder);
    test::runCommand({"import", "-window", "root", (folder / (name + ".png")).string()});
}

// Lets the toolkit draw what it was just asked to show before a screenshot or a click.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

// The click gives the field the focus, and ctrl+a with BackSpace removes the old value, since
// typed text would otherwise be added to it.
void typeInto(const std::string& window, int x, int y, const std::string& text) {
    test::clickInWindow(window, x, y);
    test::runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    test::runCommand({"xdotool", "type", "--delay", "20", text});
}

// Reads a setting that the launcher, a process of its own, has written. Main::localPath in the
// test process must point at the launcher's folder first. A new DataFile for each call keeps a
// polling caller from looking at an object made before the launcher wrote.
std::optional<std::string> setting(const fs::path& launcherFolder, const std::string& key) {
    Main::localPath = paths::fromNative(paths::nativeText(launcherFolder));
    return DataFile().getValue(key);
}

size_t count(const std::vector<Json>& requests, const std::string& prefix) {
    size_t n = 0;
    // rfind with position 0 can match at the start only, so this tests for a prefix; the bool adds
    // 0 or 1.
    for (const Json& r : requests) n += r["path"].get<std::string>().rfind(prefix, 0) == 0;
    return n;
}

// The argument that follows option. When the option is absent or stands last, the result is
// "<missing>", so a comparison fails with a readable text instead of reading past the end.
std::string after(const std::vector<std::string>& command, const std::string& option) {
    const auto it = std::find(command.begin(), command.end(), option);
    return it == command.end() || it + 1 == command.end() ? "<missing>" : *(it + 1);
}

}  // namespace

// One long test, because each stage builds on what the one before left on disk: the sign-in stores
// the token, the synchronisation the version, the settings dialog the Java path. ASSERT guards the
// steps without which the rest makes no sense; EXPECT lets the walk go on.
TEST(Road, FromTheFirstStartToTheGameAndBackStraightToReady) {
    test::qtApp();
    const fs::path java = "/usr/bin/java";
    ASSERT_TRUE(fs::exists(java)) << "the road ends in a real Java runtime";
    test::World world;
    test::TempDir work("road");
    const Json scenario = demoScenario(work.path() / "store");
    world.setScenario(scenario);
    const Json manifest = scenario["routes"]["/game/manifest.json"]["json"];
    const fs::path folder = work.path() / "Tarnholm Launcher";
    const fs::path game = folder / "minecraft";
    const auto launcher = test::installLauncher(folder);
    // A file that the manifest does not list: the first synchronisation removes it.
    test::writeFile(game / "mods" / "old.jar", "left from another version");
    // The game's record goes to this file, named to it through the environment below. Its
    // existence is the sign that the game ran.
    const fs::path record = work.path() / "game-started.json";
    const test::EnvChanges env = {{"TARNHOLM_ENDPOINTS", world.endpointsFile()},
                                  {"TARNHOLM_GAME_RECORD", record.string()}};

    // First start: loading window, then the sign-in window over it.
    auto first = test::startLauncher(launcher, env);
    ASSERT_FALSE(waitForWindow(MAIN_TITLE, "300x400").empty()) << "no loading window";
    settle();
    screenshot("1-loading");
    const std::string signIn = waitForWindow(SIGN_IN_TITLE, "1000x600");
    ASSERT_FALSE(signIn.empty()) << "no sign-in window";
    ASSERT_TRUE(
        test::waitUntil([&] { return !world.requestsTo("/oauth20_authorize.srf").empty(); }));
    // The server's log shows what the sign-in window really asked for, so the query is checked
    // there and not in the launcher.
    const std::string query = world.requestsTo("/oauth20_authorize.srf")[0]["query"];
    EXPECT_NE(query.find("client_id=00000000402b5328"), std::string::npos) << query;
    EXPECT_NE(query.find("response_type=code"), std::string::npos) << query;
    settle();
    screenshot("2-sign-in");
    // The page's sign-in link fills the window; a click before the page is drawn goes nowhere,
    // so click again until the link is followed.
    bool followed = false;
    // Up to 20 clicks with 3 seconds of waiting after each, about a minute in all. The point
    // 500,300 is the middle of the 1000x600 window.
    for (int attempt = 0; attempt < 20 && !followed; ++attempt) {
        test::clickInWindow(signIn, 500, 300);
        followed =
            test::waitUntil([&] { return !world.requestsTo("/oauth20_desktop.srf").empty(); },
                            std::chrono::seconds(3));
    }
    ASSERT_TRUE(followed) << "the sign-in link was not followed";

    // The main window, first in its updating state.
    const std::string home = waitForWindow(MAIN_TITLE, "1000x600");
    ASSERT_FALSE(home.empty()) << "no main window after the sign-in";
    // Taken without settling first, because the updating state passes as soon as the
    // synchronisation is done.
    screenshot("3-main-updating");
    EXPECT_TRUE(windowOf(MAIN_TITLE, "300x400").empty()) << "the loading window stayed";
    EXPECT_TRUE(test::visibleWindows(SIGN_IN_TITLE).empty());
    // The stored version serves as the signal that the synchronisation is complete, so the files
    // are compared only after it. While the key has no value, the empty optional differs from the
    // manifest's version and the wait goes on.
    ASSERT_TRUE(test::waitUntil(
        [&] { return setting(folder, "version") == manifest["version"].get<std::string>(); },
        std::chrono::seconds(120)))
        << "the synchronisation did not reach 100 %";
    for (const Json& file : manifest["files"]) {
        std::string rel = file["path"];
        // Manifest paths may use backslashes, which are ordinary characters in a file name here:
        // "a\b.jar" must become "a/b.jar" to name a file in a folder. The u8string below makes the
        // path read the bytes as UTF-8.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const fs::path local = game / fs::path(std::u8string(rel.begin(), rel.end()));
        EXPECT_TRUE(fs::is_regular_file(local)) << rel;
        EXPECT_EQ(
            test::readFile(local),
            test::readFile(work.path() / "store" / fs::path(std::u8string(rel.begin(), rel.end()))))
            << rel;
    }
    // The emptied folder must go as well, not just old.jar in it.
    EXPECT_FALSE(fs::exists(game / "mods")) << "the unlisted file stayed";
    // This is the token for the next sign-in; the game is given a different one, checked further
    // down.
    EXPECT_EQ(setting(folder, "token").value_or(""),
              "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.xbl-user-token");
    settle();
    screenshot("4-main-ready");

    // Settings: a real Java runtime and a small heap, saved.
    ASSERT_TRUE(test::clickInWindow(home, 708, 559));
    const std::string settings = waitForWindow(SETTINGS_TITLE, "500x230");
    ASSERT_FALSE(settings.empty()) << "no settings dialog";
    settle();
    typeInto(settings, 290, 86, java.string());
    // The heap size typed here must come back as -Xmx256M in the game's command line.
    typeInto(settings, 227, 132, "256");
    settle();
    screenshot("5-settings");
    ASSERT_TRUE(test::clickInWindow(settings, 443, 201));
    ASSERT_TRUE(test::waitUntil([&] { return setting(folder, "java_path") == java.string(); }))
        << setting(folder, "java_path").value_or("<none>");
    EXPECT_EQ(setting(folder, "max_ram"), "256");
    // The dialog must be gone before the next click, which could otherwise land on it instead of
    // the main window.
    ASSERT_TRUE(test::waitUntil([&] { return test::visibleWindows(SETTINGS_TITLE).empty(); }));

    // Play: the launcher ends and the game runs with the player's identity.
    settle();
    ASSERT_TRUE(test::clickInWindow(home, 868, 539));
    // The launcher exits while the game is a process of its own, so the record can appear after
    // this exit and has a wait of its own.
    EXPECT_EQ(first->waitForExit(std::chrono::seconds(60)), 0);
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(60)))
        << "the game did not start";
    const Json started = Json::parse(test::readFile(record));
    const auto command = started["command"].get<std::vector<std::string>>();
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command[0], java.string());
    EXPECT_EQ(after(command, "--username"), "Tarnholmer");
    EXPECT_EQ(after(command, "--uuid"), "069a79f444e94726a5befca90e38aaf5");
    EXPECT_EQ(after(command, "--accessToken"),
              "eyJraWQiOiJhYzg0YSIsImFsZyI6IkhTMjU2In0.mc-access-token");
    EXPECT_NE(std::find(command.begin(), command.end(), "-Xmx256M"), command.end());
    EXPECT_NE(std::find(command.begin(), command.end(), "tarnholm.game.Game"), command.end());
    // canonical resolves symbolic links in the expected path, as a process sees its working
    // directory with them resolved.
    EXPECT_EQ(fs::path(started["cwd"].get<std::string>()), fs::canonical(game));

    // Second start: the stored token signs in, the game folder is current, Play is ready.
    world.clearRequests();
    auto second = test::startLauncher(launcher, env);
    const std::string again = waitForWindow(MAIN_TITLE, "1000x600");
    ASSERT_FALSE(again.empty()) << "no main window on the second start";
    settle();
    screenshot("6-second-start");
    const auto requests = world.requests();
    EXPECT_EQ(count(requests, "/oauth20_authorize.srf"), 0u) << "the sign-in window opened again";
    // Exactly one such request shows that a sign-in did take place, although the sign-in page was
    // not asked for.
    EXPECT_EQ(count(requests, "/xsts/authorize"), 1u);
    EXPECT_EQ(count(requests, "/store/"), 0u)
        << "files were fetched although the version is current";
    EXPECT_TRUE(test::visibleWindows(SIGN_IN_TITLE).empty());
    // Ready at once: Play starts the game again.
    fs::remove(record);
    ASSERT_TRUE(test::clickInWindow(again, 868, 539));
    EXPECT_EQ(second->waitForExit(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(test::waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(60)));
}
