// POSIX stand-ins for what the launcher reads of Windows.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Platform.h"

// POSIX leaves it to the program to declare this variable. Both ways of starting a program pass it
// on, so children inherit the launcher's environment.
extern char** environ;

namespace tarnholm::platform {

std::string executablePath() {
    std::string buf(PATH_MAX, '\0');
    // readlink writes no terminating zero and returns the number of bytes, so the buffer is cut to
    // that count below. Without the cut the string would keep its trailing zero bytes up to
    // PATH_MAX.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// Tells an unset variable (nullopt) from one that is set but empty (an empty string). The value is
// copied because a later change of the environment may invalidate getenv's pointer.
std::optional<std::string> getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

namespace {
// Returns the value of the first line whose key equals the field exactly, so on a machine with
// several processors the first one listed answers. The line "cpu family", a tab, ": 6" gives the
// key "cpu family" and the value "6".
std::optional<std::string> cpuInfoField(const std::string& field) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        // Blank lines separate the processors and have no colon.
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != field) continue;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
    }
    return std::nullopt;
}
}  // namespace

// A variable of that name in the environment wins, even when it is empty; only then is the value
// derived from the system. Names not handled here give nullopt.
std::optional<std::string> machineProperty(const std::string& name) {
    if (auto v = getEnv(name)) return v;
    if (name == "COMPUTERNAME") {
        // The array is zeroed and its last byte is kept out of the call, so the name ends in a
        // zero even if gethostname cuts it short without adding one.
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0) return std::string(host);
        return std::nullopt;
    }
    if (name == "PROCESSOR_IDENTIFIER") return cpuInfoField("model name");
    if (name == "PROCESSOR_LEVEL") return cpuInfoField("cpu family");
    if (name == "PROCESSOR_ARCHITECTURE") {
        utsname u{};
        if (uname(&u) == 0) return std::string(u.machine);
        return std::nullopt;
    }
    if (name == "NUMBER_OF_PROCESSORS") {
        // sysconf returns -1 when it cannot tell, hence the test for a positive number.
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        if (n > 0) return std::to_string(n);
        return std::nullopt;
    }
    return std::nullopt;
}

// Uses the effective user. A user id without an entry in the user database, as is common in
// containers, comes back as its number, for example "1000".
std::string userName() {
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return std::to_string(geteuid());
}

std::string osName() {
    if (auto v = getEnv("TARNHOLM_OS_NAME")) return *v;
    utsname u{};
    if (uname(&u) == 0) return u.sysname;
    return "unknown";
}

// Keeps the leading digits and at most one dot of the kernel release. TARNHOLM_OS_VERSION replaces
// the result unaltered, without this trimming.
std::string osVersion() {
    if (auto v = getEnv("TARNHOLM_OS_VERSION")) return *v;
    utsname u{};
    if (uname(&u) != 0) return "";
    // "6.1.0-18-amd64" -> "6.1"
    std::string release = u.release;
    std::string out;
    int dots = 0;
    for (char c : release) {
        if (c == '.') {
            // The count rises before the test, so the first dot is kept and the second ends the
            // loop.
            if (++dots == 2) break;
            out += c;
        } else if (c >= '0' && c <= '9') {
            out += c;
        } else {
            break;
        }
    }
    return out;
}

char classpathSeparator() {
    return ':';
}

namespace {
// Ties the destroy call to scope, so that every return after its construction frees the actions. A
// copy would destroy the same actions twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};
}  // namespace

namespace {
// A file descriptor, closed once: it cannot be copied.
struct Fd {
    // A negative number means no descriptor, so the result of a failed open can be wrapped first
    // and tested afterwards.
    explicit Fd(int fd) : fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    // Gives up ownership: the destructor then closes nothing, and the caller must close what it
    // receives.
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// The pointers lead into the strings of store, which must outlive the result and stay unchanged.
// The closing null marks the end for exec, so one program with two arguments gives four entries.
std::vector<char*> argvOf(std::vector<std::string>& store) {
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Between fork and exec only async-signal-safe calls: another thread may have held any lock.
bool openAs(int target, int flags) {
    const int fd = open("/dev/null", flags);
    if (fd < 0) return false;
    // open takes the lowest free number. If the target was closed, it may already be the one
    // returned, and closing it below would undo the work.
    if (fd == target) return true;
    const bool ok = dup2(fd, target) == target;
    close(fd);
    return ok;
}

[[noreturn]] void execOrReport(const char* program, char* const* argv, const char* directory,
                               bool nullStdio, int report) {
    int error = 0;
    // The folder changes before execve, so a relative program path is resolved against the new
    // folder.
    if (directory != nullptr && chdir(directory) != 0) error = errno;
    if (error == 0 && nullStdio &&
        !(openAs(0, O_RDONLY) && openAs(1, O_WRONLY) && openAs(2, O_WRONLY)))
        error = errno;
    if (error == 0) {
        // Returns only on failure. It does not search PATH, so program must be a path.
        execve(program, argv, environ);
        error = errno;
    }
    (void)!::write(report, &error, sizeof error);
    // Unlike exit, _exit runs no exit handlers and does not flush stdio buffers copied from the
    // launcher, whose text would otherwise appear twice.
    _exit(127);
}
}  // namespace

// Waits until the program has been executed or has failed to start, not until it ends. True means
// that exec succeeded.
bool startProcess(const std::string& program, const std::vector<std::string>& args,
                  const ProcessOptions& options) {
    // Everything that allocates memory is prepared before the fork, since the child may not
    // allocate.
    std::vector<std::string> argvStore;
    argvStore.reserve(args.size() + 1);
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    const std::vector<char*> argv = argvOf(argvStore);
    const char* directory = options.workingDirectory ? options.workingDirectory->c_str() : nullptr;

    // The program's process writes why it could not start here; a successful exec closes it.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    Fd reportIn{p[0]}, reportOut{p[1]};

    // Started from a middle process that ends at once, the program becomes the init process's
    // child, which collects it when it ends. _Fork runs no fork handlers of other libraries.
    const pid_t middle = _Fork();
    if (middle < 0) return false;
    if (middle == 0) {
        const pid_t pid = _Fork();
        if (pid == 0)
            execOrReport(program.c_str(), argv.data(), directory, options.nullStdio, reportOut.fd);
        if (pid < 0) {
            const int error = errno;
            (void)!::write(reportOut.fd, &error, sizeof error);
        }
        _exit(0);
    }
    // While the launcher holds this end open, the read below would never see the end of the pipe
    // and would wait forever.
    close(reportOut.release());
    int status = 0;
    // Collects the middle process, which exits at once, so that it does not remain as a zombie.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n = 0;
    while ((n = read(reportIn.fd, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    // No bytes means that exec closed the last writing end. An error number in the pipe (n is 4
    // where int has four bytes) or a failed read counts as not started.
    return n == 0;
}

// Adds the owner's execute bit and keeps the others: 0644 becomes 0744.
bool makeExecutable(const std::string& nativePath) {
    struct stat st {};
    if (stat(nativePath.c_str(), &st) != 0) return false;
    return chmod(nativePath.c_str(), st.st_mode | S_IXUSR) == 0;
}

// Creates a new file only: O_EXCL makes the call fail if the path exists. After a later failure a
// partly written file may remain.
bool writeOwnerOnlyFile(const std::string& nativePath, const std::string& bytes) {
    // The mode is given at creation, so the file is never readable by others, not even briefly.
    Fd file{open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR)};
    if (file.fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    if (fsync(file.fd) != 0) return false;
    // close can report a late write error, so it is called here, where its result counts, and not
    // left to the destructor.
    return close(file.release()) == 0;
}

// rename puts the new file in place in one step, but only within one file system. False can also
// mean that the rename happened and only the sync of the folder failed.
bool replaceFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename lives in the folder: without syncing it a power loss may undo it.
    const size_t slash = to.find_last_of('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : to.substr(0, slash);
    Fd dir{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return dir.fd >= 0 && fsync(dir.fd) == 0;
}

// The address is passed as one argument, without a shell. The first handler that is executable
// decides, and true means that it started, not that a page opened.
bool openUrl(const std::string& url) {
    ProcessOptions options;
    options.nullStdio = true;
    for (const char* handler : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"}) {
        if (access(handler, X_OK) == 0) return startProcess(handler, {url}, options);
    }
    return false;
}

struct PipedProcess::Handles {
    int input = -1;   // our end of the program's standard input (a socket: no SIGPIPE)
    int output = -1;  // our end of its standard output
    pid_t pid = -1;
};

PipedProcess::PipedProcess(std::unique_ptr<Handles> h) : handles(std::move(h)) {}

// Both ends are closed before the wait: a program that reads until its input ends would otherwise
// never finish. The destructor blocks until the program exits.
PipedProcess::~PipedProcess() {
    if (handles->input >= 0) close(handles->input);
    if (handles->output >= 0) close(handles->output);
    int status = 0;
    while (waitpid(handles->pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// May return fewer bytes than asked for. Zero means the end of the output or an error.
size_t PipedProcess::readSome(char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = read(handles->output, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

// send may take only part of the bytes, so the loop goes on from where it stopped. If the program
// has closed its input, the result is false.
bool PipedProcess::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            send(handles->input, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The program is a direct child here, unlike in startProcess, and is collected by the destructor
// of PipedProcess.
std::unique_ptr<PipedProcess> startPipedProcess(const std::string& program,
                                                const std::vector<std::string>& args) {
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(argvStore);

    // Close-on-exec everywhere, so that no other program started meanwhile holds our ends open.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    Fd inOurs{sv[0]}, inTheirs{sv[1]};
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
    Fd outOurs{p[0]}, outTheirs{p[1]};

    SpawnActions fa;
    // The copies made by dup2 lose the close-on-exec flag, so 0 and 1 survive the exec while the
    // original descriptors close.
    posix_spawn_file_actions_adddup2(&fa.actions, inTheirs.fd, 0);
    posix_spawn_file_actions_adddup2(&fa.actions, outTheirs.fd, 1);
    posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &fa.actions, nullptr, argv.data(), environ) != 0)
        return nullptr;

    auto h = std::make_unique<PipedProcess::Handles>();
    // Only our ends are handed over. Their ends close on return, without which readSome would
    // never see the end of the output.
    h->input = inOurs.release();
    h->output = outOurs.release();
    h->pid = pid;
    return std::make_unique<PipedProcess>(std::move(h));
}

struct PrivateOutput::Handles {
    int fd = -1;
};

PrivateOutput::PrivateOutput(std::unique_ptr<Handles> h) : handles(std::move(h)) {}

PrivateOutput::~PrivateOutput() {
    if (handles->fd >= 0) close(handles->fd);
}

bool PrivateOutput::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(handles->fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Keeps the real standard output for the returned object alone and points descriptor 1 at
// /dev/null, so that anything printed later is dropped.
std::unique_ptr<PrivateOutput> takeStandardOutput() {
    // Text still in the buffer belongs to the real output and would otherwise be flushed to
    // /dev/null.
    std::fflush(stdout);
    // Asking for 3 or higher keeps the copy off the standard descriptors, even if one of them is
    // closed.
    Fd mine{fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)};
    if (mine.fd < 0) return nullptr;
    Fd null{open("/dev/null", O_WRONLY | O_CLOEXEC)};
    if (null.fd < 0 || dup2(null.fd, STDOUT_FILENO) < 0) return nullptr;
    auto h = std::make_unique<PrivateOutput::Handles>();
    h->fd = mine.release();
    return std::make_unique<PrivateOutput>(std::move(h));
}

size_t readStandardInput(char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

InputFile::InputFile(const std::filesystem::path& file)
    : handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}

InputFile::~InputFile() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

bool InputFile::isOpen() const {
    return handle >= 0;
}

// Unlike readStandardInput, this tells the end of the file (0) from an error (-1).
std::ptrdiff_t InputFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle), buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool runsAsRoot() {
    return geteuid() == 0;
}

void* openLibrary(const char* name) {
    // RTLD_NOW resolves the library's functions at loading, so a missing one fails here and not in
    // a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* librarySymbol(void* library, const char* name) {
    return dlsym(library, name);
}

}  // namespace tarnholm::platform
