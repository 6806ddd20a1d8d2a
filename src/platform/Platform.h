#pragma once
// What the launcher needs of the operating system. platform_windows.cpp and platform_posix.cpp
// implement it with the standard library and the OS's own API only.
#include <optional>
#include <string>
#include <vector>

namespace tarnholm::platform {

// Full path of the running executable, as a native path text (UTF-8).
std::string executablePath();

// An environment variable, or no value when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// A machine property named like the Windows environment variable that holds it
// (COMPUTERNAME, PROCESSOR_IDENTIFIER, PROCESSOR_LEVEL, PROCESSOR_ARCHITECTURE,
// PROCESSOR_ARCHITEW6432, NUMBER_OF_PROCESSORS). A set variable always wins; on POSIX an
// unset one is taken from the machine in the same role. No value when there is none.
std::optional<std::string> machineProperty(const std::string& name);

// The name of the user account that runs the launcher.
std::string userName();

// The operating system's name ("Windows 10", "Linux") and version ("10.0", "6.1").
// TARNHOLM_OS_NAME and TARNHOLM_OS_VERSION, when set, replace them (tests fix them so).
std::string osName();
std::string osVersion();

// ';' on Windows, ':' on POSIX.
char classpathSeparator();

struct ProcessOptions {
    std::optional<std::string> workingDirectory;  // native path; none: inherit
    bool nullStdio = false;                        // stdin/stdout/stderr to the null device
};

// Starts program (native path) with args as separate arguments, never through a shell, and
// does not wait. True once the process exists.
bool startProcess(const std::string& program, const std::vector<std::string>& args,
                  const ProcessOptions& options = {});

// Makes a file executable for its owner; a no-op where files carry no such bit.
bool makeExecutable(const std::string& nativePath);

// Hands a URL to the system's default URL handler. False when that could not be started.
bool openUrl(const std::string& url);

}  // namespace tarnholm::platform
