/*
 * Starts real programs with posix_spawn and collects how they end. runCommand blocks and captures
 * standard output, while Process keeps the pid of a running child and reaps it exactly when its
 * end is first noticed. The window helpers are built on runCommand and read or drive the screen
 * through xdotool. Both ways of starting share statusOf for exit codes and pointers for the
 * argument arrays.
 */
#include "support/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarnholm::test {

namespace {

// Folds both kinds of ending into one number as a shell does: exit 3 gives 3, SIGKILL (9) gives
// 137.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Inherited entries whose name is in changes are dropped first and the new values appended after,
// so an old and a new value don't stand side by side. A change without a value therefore just
// removes the name.
std::vector<std::string> environmentWith(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& c : changes) changed = changed || c.first == name;
        if (!changed) out.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// The result points into texts, which must outlive it and stay unchanged until the spawn call is
// over. The closing null marks the end of the array for the spawned program.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// args must hold at least the program name. A program that can't be started gives status -1 and no
// output instead of an exception; only a failed pipe throws.
CommandResult runCommand(const std::vector<std::string>& args) {
    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends in the child on exec; the copy that dup2 makes as descriptor
    // 1 doesn't carry the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<std::string> argv = args;
    auto argp = pointers(argv);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading starts, or read would wait forever for an
    // end of file.
    close(pipeFds[1]);
    CommandResult result;
    if (rc != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buf[4096];
    // The output is drained before waitpid, because a child blocked on a full pipe would not exit.
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.status = statusOf(raw);
    return result;
}

Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const EnvChanges& env) {
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto argp = pointers(argv);
    std::vector<std::string> envTexts = environmentWith(env);
    auto envp = pointers(envTexts);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    pid_ = pid;
}

// running() reaps a child that has already ended, so the signal goes only to one still unreaped,
// whose pid can't have been reused. The waitpid after it leaves no zombie.
Process::~Process() {
    if (running()) {
        kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
    }
}

// Once the status is stored the pid is no longer ours to wait for, hence the early return. With
// WNOHANG, waitpid gives 0 while the child runs.
bool Process::running() {
    if (status_) return false;
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) status_ = statusOf(raw);
    return !status_;
}

// A time-out gives nullopt and leaves the program running. The state is checked before the clock,
// so even a zero limit notices a program that has ended.
std::optional<int> Process::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::filesystem::path installLauncher(const std::filesystem::path& folder) {
    const std::filesystem::path bin = TARNHOLM_BIN_DIR;
    std::filesystem::create_directories(folder);
    const auto options = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(bin / "tarnholm-launcher", folder / "tarnholm-launcher", options);
    if (std::filesystem::exists(bin / "tarnholm-signin"))
        std::filesystem::copy_file(bin / "tarnholm-signin", folder / "tarnholm-signin", options);
    return folder / "tarnholm-launcher";
}

// Names that env mentions are left to env. With only LC_ALL=C given, LANG, LANGUAGE and LC_CTYPE
// are unset and LC_ALL is set to C.
std::unique_ptr<Process> startLauncher(const std::filesystem::path& executable,
                                       const EnvChanges& env) {
    EnvChanges changes;
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE"}) {
        bool given = false;
        for (const auto& c : env) given = given || c.first == name;
        if (!given) changes.emplace_back(name, std::nullopt);
    }
    changes.insert(changes.end(), env.begin(), env.end());
    return std::make_unique<Process>(executable, std::vector<std::string>{}, changes);
}

// xdotool prints one window id per line: "12\n34\n" gives "12" and "34". The exit status isn't
// looked at, so a failed search counts as no windows.
std::vector<std::string> visibleWindows(const std::string& titlePattern) {
    const CommandResult r =
        runCommand({"xdotool", "search", "--onlyvisible", "--name", titlePattern});
    std::vector<std::string> out;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        if (end == std::string::npos) end = r.output.size();
        if (end > start) out.push_back(r.output.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Searches at least once, whatever the limit.
std::vector<std::string> waitForWindows(const std::string& titlePattern,
                                        std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto found = visibleWindows(titlePattern);
        if (!found.empty() || std::chrono::steady_clock::now() > deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Move and click go in one xdotool call; x and y count from the window's top left corner.
bool clickInWindow(const std::string& window, int x, int y) {
    return runCommand({"xdotool", "mousemove", "--window", window, std::to_string(x),
                       std::to_string(y), "click", "1"})
               .status == 0;
}

}  // namespace tarnholm::test
