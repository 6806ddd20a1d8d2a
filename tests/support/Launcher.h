#pragma once
// The real programs from a test: the launcher run from a folder of the test's choosing, other
// commands, and the windows they show (found and clicked through xdotool).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnholm::test {

struct CommandResult {
    int status = -1;     // exit status; 128 + signal when killed
    std::string output;  // standard output
};

// Runs a program (looked up on PATH, never through a shell) and waits for it. Standard error
// stays the test's own.
CommandResult runCommand(const std::vector<std::string>& args);

// Environment changes for a started program: a name with a value sets it, one without unsets it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A started program, killed at the end unless it has ended by then.
class Process {
public:
    Process(const std::filesystem::path& program, const std::vector<std::string>& args,
            const EnvChanges& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + signal when killed) once it has ended within limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Copies the built launcher, and the sign-in window program when it was built, into folder;
// returns the launcher's path there.
std::filesystem::path installLauncher(const std::filesystem::path& folder);

// Starts an installed launcher with this process's environment changed by env. LANG and LC_*
// are left out unless env sets them, so the launcher has to settle its own character type.
std::unique_ptr<Process> startLauncher(const std::filesystem::path& executable,
                                       const EnvChanges& env = {});

// Visible top-level windows whose title matches the pattern (an extended regular expression).
std::vector<std::string> visibleWindows(const std::string& titlePattern);
// Waits until at least one such window is visible; the windows then, empty on time-out.
std::vector<std::string> waitForWindows(const std::string& titlePattern,
                                        std::chrono::milliseconds limit = std::chrono::seconds(60));
// Presses and releases the left mouse button at (x, y) inside the window.
bool clickInWindow(const std::string& window, int x, int y);

}  // namespace tarnholm::test
