#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/Platform.h"
#include "support/TestDirs.h"

extern char** environ;

using namespace tarnholm;
namespace fs = std::filesystem;

namespace {

// The parent process id and state that /proc gives for pid; no value once it is gone.
struct ProcState {
    char state;
    pid_t parent;
};
std::optional<ProcState> procState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    ProcState s{};
    rest >> s.state >> s.parent;
    return s;
}

// Waits for a file that a started program writes; the test run bounds the time.
std::string awaitFile(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file) ? test::readFile(file) : "";
}

// The shell writes its report aside and renames it, so that no reader sees half of it.
std::vector<std::string> reporting(const std::string& script) {
    return {"-c", "{ " + script + "; } > report.part && mv report.part report"};
}

TEST(ProcessStart, StartedProgramsAreNotLeftAsChildrenOfTheLauncher) {
    // A community-link click each time: nothing may stay behind for the launcher to collect.
    for (const bool nullStdio : {true, false}) {
        SCOPED_TRACE(nullStdio ? "null-device streams" : "inherited streams");
        test::TempDir dir("start");
        platform::ProcessOptions options;
        options.workingDirectory = dir.native();
        options.nullStdio = nullStdio;
        ASSERT_TRUE(platform::startProcess("/bin/sh", reporting("echo $$"), options));
        const pid_t started = std::stoi(awaitFile(dir.path() / "report"));
        // Gone already, or living on as some other process's child; never a zombie of ours.
        const auto state = procState(started);
        if (state) {
            EXPECT_NE(state->parent, getpid()) << "state " << state->state;
        }
    }
}

TEST(ProcessStart, ChildrenStartedElsewhereAreLeftToTheirStarter) {
    // The game's and the sign-in program's starters collect their own children.
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("exit 7"), nullptr};
    pid_t own = 0;
    ASSERT_EQ(posix_spawn(&own, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    test::TempDir dir("start");
    platform::ProcessOptions options;
    options.workingDirectory = dir.native();
    ASSERT_TRUE(platform::startProcess("/bin/sh", reporting("echo started"), options));
    EXPECT_EQ(awaitFile(dir.path() / "report"), "started\n");
    int status = 0;
    ASSERT_EQ(waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(ProcessStart, WorkingDirectoryArgumentsAndNullDeviceStreams) {
    test::TempDir dir("工作 目錄 a+b");
    platform::ProcessOptions options;
    options.workingDirectory = dir.native();
    options.nullStdio = true;
    // The shell's own streams, read before the report's redirection replaces its output.
    std::vector<std::string> args = {
        "-c",
        "i=$(readlink /proc/$$/fd/0) o=$(readlink /proc/$$/fd/1) e=$(readlink /proc/$$/fd/2); "
        "{ pwd; echo \"$i $o $e\"; printf '<%s>' \"$@\"; } > report.part && mv report.part report"};
    args.push_back("sh");  // $0
    for (const char* arg : {"a b", "", "\"q\"", "trailing\\", "中文", "$HOME", "*"})
        args.push_back(arg);
    ASSERT_TRUE(platform::startProcess("/bin/sh", args, options));
    EXPECT_EQ(awaitFile(dir.path() / "report"),
              fs::canonical(dir.path()).string() +
                  "\n/dev/null /dev/null /dev/null\n<a b><><\"q\"><trailing\\><中文><$HOME><*>");
}

TEST(ProcessStart, AnswersFalseWhenTheProgramCannotStart) {
    test::TempDir dir("start");
    test::writeFile(dir.path() / "not-executable", "#!/bin/sh\n");
    const struct {
        const char* what;
        std::string program;
        std::optional<std::string> workingDirectory;
    } cases[] = {
        {"no program at the path", dir.native() + "/missing", std::nullopt},
        {"a file that is not executable", dir.native() + "/not-executable", std::nullopt},
        {"a folder", dir.native(), std::nullopt},
        {"a working directory that is gone", "/bin/sh", dir.native() + "/gone"},
    };
    for (const auto& c : cases) {
        platform::ProcessOptions options;
        options.workingDirectory = c.workingDirectory;
        EXPECT_FALSE(platform::startProcess(c.program, {"-c", "true"}, options)) << c.what;
    }
}

TEST(OwnerOnlyFile, IsTheOwnersAloneFromItsCreationAndNeverOverwrites) {
    test::TempDir dir("設定");
    const mode_t before = umask(0);
    const fs::path temporary = dir.path() / "data.1.tmp", settings = dir.path() / "data";
    EXPECT_TRUE(platform::writeOwnerOnlyFile(temporary.string(), "QUJD+/=="));
    EXPECT_EQ(fs::status(temporary).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::readFile(temporary), "QUJD+/==");
    EXPECT_FALSE(platform::writeOwnerOnlyFile(temporary.string(), "other"));
    EXPECT_EQ(test::readFile(temporary), "QUJD+/==");
    umask(before);

    test::writeFile(settings, "old settings");
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(platform::replaceFile(temporary.string(), settings.string()));
    EXPECT_EQ(test::readFile(settings), "QUJD+/==");
    EXPECT_EQ(fs::status(settings).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(platform::replaceFile(temporary.string(), settings.string()));
    EXPECT_FALSE(platform::writeOwnerOnlyFile((dir.path() / "gone" / "data").string(), "x"));
}

}  // namespace
