/*
 * Starts a real Java process through GameLauncher and checks what reaches it. The suite first
 * compiles a small recorder program into a jar, and each test then lays out a game folder in which
 * that jar plays both the version and a library. The recorder writes its working directory and raw
 * command line to a file, which the test compares byte for byte with the command the launcher
 * built. A second test takes away the program or the game directory after the launcher reports
 * ready, so that the start itself has to fail.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "services/GameLauncher.h"
#include "support/TestDirs.h"
#include "ui/Main.h"

// POSIX leaves this declaration to the program; run passes it on so that the child gets the test's
// environment.
extern char** environ;

using namespace tarnholm;
using json::Json;
namespace fs = std::filesystem;

namespace {

const char* JAVA = "/usr/bin/java";

// Stands in for the game: records its working directory and its whole command line as the
// kernel holds it, then renames the record into place so that a reader never sees half of it.
const char* RECORDER_SOURCE = R"(
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;

public class Recorder {
    public static void main(String[] args) throws Exception {
        byte[] commandLine = Files.readAllBytes(Paths.get("/proc/self/cmdline"));
        Path part = Paths.get("recorded.part");
        try (OutputStream out = Files.newOutputStream(part)) {
            out.write(System.getProperty("user.dir").getBytes(StandardCharsets.UTF_8));
            out.write(0);
            out.write(commandLine);
        }
        Files.move(part, Paths.get("recorded.bin"), StandardCopyOption.ATOMIC_MOVE);
    }
}
)";

// Runs a program in cwd and waits for it. Returns its exit code, or -1 when it could not be
// spawned or was ended by a signal. posix_spawn does not search PATH, so argv[0] must be a full
// path. argv is taken by value because the argument array needs writable char pointers, which stay
// valid as long as argv is unchanged.
int run(std::vector<std::string> argv, const fs::path& cwd) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the directory in the child only; the test process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GameLauncherStartTest : public ::testing::Test {
protected:
    // Shared by all tests of the suite, so the recorder is compiled once. The pointer lets the
    // suite's teardown remove the folder instead of leaving that to the end of the program.
    static inline std::unique_ptr<test::TempDir> tools;
    static inline fs::path recorderJar;

    static void SetUpTestSuite() {
        tools = std::make_unique<test::TempDir>("recorder");
        test::writeFile(tools->path() / "Recorder.java", RECORDER_SOURCE);
        ASSERT_EQ(run({"/usr/bin/javac", "-d", "classes", "Recorder.java"}, tools->path()), 0);
        ASSERT_EQ(run({"/usr/bin/jar", "cf", "recorder.jar", "-C", "classes", "."}, tools->path()),
                  0);
        recorderJar = tools->path() / "recorder.jar";
    }
    static void TearDownTestSuite() { tools.reset(); }

    test::TempDir dir{"start"};
    fs::path home = dir.path() / "minecraft";

    void SetUp() override {
        if (!fs::exists(JAVA)) GTEST_SKIP() << "no java";
        // The launcher works from this global folder, so it must be set before launch creates a
        // GameLauncher. home lies beneath it.
        Main::localPath = dir.windows();
        fs::create_directories(home / "game");
        fs::create_directories(home / "assets");
        fs::create_directories(home / "versions" / "1.20.1" / "natives-windows-x86_64");
        fs::create_directories(home / "libraries" / "tarnholm" / "recorder");
        fs::copy_file(recorderJar, home / "libraries" / "tarnholm" / "recorder" / "recorder.jar");
        fs::copy_file(recorderJar, home / "versions" / "1.20.1" / "1.20.1.jar");
        // The arguments are chosen to be awkward: one with a blank, one that JSON decodes to
        // quote"d followed by a backslash, and one behind an empty rule list. Wrong quoting or
        // splitting would change the recorded bytes.
        test::writeFile(home / "versions" / "1.20.1" / "1.20.1.json", R"({
            "arguments": {
                "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"],
                "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
                         "--gameDir", "${game_directory}", "--xuid", "${auth_xuid}",
                         "--clientId", "${clientid}", "two words", "quote\"d\\",
                         {"rules": [], "value": ["--demo"]}]
            },
            "mainClass": "Recorder",
            "assetIndex": {"id": "5"},
            "patches": [{"id": "game", "version": "1.20.1"}],
            "libraries": [{"downloads": {"artifact": {"path": "tarnholm/recorder/recorder.jar"}}}]
        })");
    }

    // Passes folders relative to the game folder, the jar with backslashes, and a player name with
    // non-ASCII letters and a blank, which must arrive as one argument.
    std::unique_ptr<GameLauncher> launch(const std::string& java) {
        return std::make_unique<GameLauncher>(java, "versions\\1.20.1\\1.20.1.jar", "game",
                                              "assets", "libraries", "256", "256", "玩家 Steve",
                                              "uuid-1", "token-1", "");
    }
};

TEST_F(GameLauncherStartTest, JavaReceivesExactlyTheBuiltCommandLine) {
    const auto g = launch(JAVA);
    ASSERT_TRUE(g->isReady());
    ASSERT_TRUE(g->start());

    const fs::path record = home / "game" / "recorded.bin";
    // steady_clock is not moved by changes of the system time, so the limit stays 120 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(record)) << "the game program wrote no record";

    // Builds the recorder's format: the directory, a zero byte, then each argument closed by a
    // zero byte, as /proc/self/cmdline holds them. "two words" must therefore appear with its
    // blank and a single zero after it; split in two it would have a zero in the middle.
    std::string expected = fs::canonical(home / "game").string();
    expected += '\0';
    for (const auto& element : g->command()) {
        expected += element;
        expected += '\0';
    }
    EXPECT_EQ(test::readFile(record), expected);
    // The command holds the empty XUID as an element of its own.
    EXPECT_NE(std::find(g->command().begin(), g->command().end(), ""), g->command().end());
}

TEST_F(GameLauncherStartTest, StartAnswersFalseWhenTheProcessCannotBeCreated) {
    // A program that is gone by the time of the start.
    const fs::path java = dir.path() / "java";
    // A copy, because the test deletes it later and must not touch the installed Java.
    fs::copy_file(JAVA, java);
    auto g = launch(java.string());
    ASSERT_TRUE(g->isReady());
    // Removed only after isReady, so the false answer comes from creating the process and not from
    // the earlier check.
    fs::remove(java);
    EXPECT_FALSE(g->start());

    // A game directory that is gone.
    g = launch(JAVA);
    ASSERT_TRUE(g->isReady());
    fs::remove_all(home / "game");
    EXPECT_FALSE(g->start());
}

}  // namespace
