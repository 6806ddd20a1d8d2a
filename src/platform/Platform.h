#pragma once
// What the launcher needs of the operating system. platform_windows.cpp and platform_posix.cpp
// implement it with the standard library and the OS's own API only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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
    bool nullStdio = false;                       // stdin/stdout/stderr to the null device
};

// Starts program (native path) with args as separate arguments, never through a shell, and
// does not wait. True once the process exists. The process is not this one's child: it leaves
// nothing behind to be collected when it ends.
bool startProcess(const std::string& program, const std::vector<std::string>& args,
                  const ProcessOptions& options = {});

// Makes a file executable for its owner; a no-op where files carry no such bit.
bool makeExecutable(const std::string& nativePath);

// Creates a new file (false when one exists) that only the current user may read or write
// from its creation on (POSIX 0600; on Windows an ACL granting the current user alone), writes
// bytes to it and flushes them to disk before it is closed.
bool writeOwnerOnlyFile(const std::string& nativePath, const std::string& bytes);

// Renames from over to in one step and makes the rename itself durable.
bool replaceFile(const std::string& from, const std::string& to);

// Hands a URL to the system's default URL handler. False when that could not be started.
bool openUrl(const std::string& url);

// A started program whose standard input and output are pipes to this process; its standard
// error goes to the null device. Destroying it closes both pipes and waits for the program to end.
class PipedProcess {
public:
    struct Handles;  // the OS's own handles, defined by each OS file
    explicit PipedProcess(std::unique_ptr<Handles> handles);
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // The next line of the program's output, without its line break; blocks until one is
    // complete. No value once the output has ended.
    std::optional<std::string> readLine();
    // Writes to the program's input; false when the program no longer reads it. Safe to call
    // from another thread than the reading one.
    bool write(const std::string& bytes);

private:
    // Reads what the program's output has ready, blocking until something is there; 0 once
    // the output has ended or cannot be read. Each OS file supplies it.
    size_t readSome(char* buffer, size_t size);

    std::unique_ptr<Handles> handles;
    std::string pending;
};

// Starts program (native path) with args, never through a shell, with its input and output
// piped to the caller. No value when it could not be started.
std::unique_ptr<PipedProcess> startPipedProcess(const std::string& program,
                                                const std::vector<std::string>& args);

// This process's standard output, moved to a handle that no program started from here inherits.
class PrivateOutput {
public:
    struct Handles;  // the OS's own handle, defined by each OS file
    explicit PrivateOutput(std::unique_ptr<Handles> handles);
    ~PrivateOutput();
    PrivateOutput(const PrivateOutput&) = delete;
    PrivateOutput& operator=(const PrivateOutput&) = delete;

    // Writes all of bytes; false when they could not be written.
    bool write(const std::string& bytes);

private:
    std::unique_ptr<Handles> handles;
};

// Moves standard output to a PrivateOutput and points standard output itself at the null
// device, so that whatever this process or its children print there reaches nobody. No value
// when standard output is not open or could not be moved.
std::unique_ptr<PrivateOutput> takeStandardOutput();

// Reads what standard input has ready, blocking until something is there; 0 once the input
// has ended or cannot be read.
size_t readStandardInput(char* buffer, size_t size);

// True when the process runs with the system administrator's user id (root on POSIX); always
// false on Windows.
bool runsAsRoot();

// A file open for reading from its start, with no buffer of its own: a scan of many small files
// spends nothing per file beyond the system's open, read and close.
class InputFile {
public:
    // isOpen() tells whether the file could be opened.
    explicit InputFile(const std::filesystem::path& file);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const;
    // Reads up to size bytes into buffer: how many it read, 0 at the end, -1 when reading failed.
    std::ptrdiff_t read(char* buffer, std::size_t size);

private:
    std::intptr_t handle;  // the OS's own handle
};

// Loads a shared library by its file name (a POSIX SONAME, a Windows DLL name); null when it
// cannot be loaded. The library stays loaded for the life of the process.
void* openLibrary(const char* name);
// The address of a function of a library that openLibrary loaded; null when it has none.
void* librarySymbol(void* library, const char* name);

}  // namespace tarnholm::platform
