// The Windows side of the platform layer, run under Wine (or on Windows). GoogleTest has no
// MinGW build here, so a small harness counts the checks.
//
// The same program is also the child that the process starts talk to: started with
// TARNHOLM_ECHO set, it reports what it received (its arguments as wmain got them, its working
// directory, its standard streams, its executable path) and ends.
#include "platform/Platform.h"
#include "platform/WideText.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <aclapi.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform = tarnholm::platform;

namespace {

using platform::narrow;
using platform::widen;

// Report lines carry their values in hexadecimal, so that blanks, quotes and line breaks in
// them survive the trip.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a UTF-8 byte above 0x7f held in a signed char would shift to a negative
    // index. 0xe4 gives 14 and 4, so "e4".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Undoes hex, and accepts only its lower-case digits. "68" gives 6 * 16 + 8 = 104, the letter h.
// An odd last digit is dropped, and an empty text gives an empty value.
std::string unhex(const std::string& text) {
    std::string out;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(value(text[i]) * 16 + value(text[i + 1]));
    return out;
}

// Makes values readable in failure messages: control characters are escaped, while UTF-8 bytes
// pass through unchanged so that Chinese text stays legible.
std::string printable(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\t')
            out += "\\t";
        else if (c < 0x20)
            out += "\\x" + hex(std::string(1, static_cast<char>(c)));
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// ---- the child -------------------------------------------------------------------------

std::string streamKind(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    // GetStdHandle answers null when the process has no such stream, and INVALID_HANDLE_VALUE when
    // the call fails.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
    // The null device counts as a character device, just as a console does; startRoundTrip relies
    // on that.
    switch (GetFileType(h)) {
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "unknown";
    }
}

// Builds the whole report in memory and sends it at the end, through standard output or a file. It
// reads a line of input first, so a parent that holds the input pipe open must write one before it
// waits for the report.
int echo(int argc, wchar_t** argv) {
    std::string report;
    // An empty value still leaves the blank after its key, and parseReport needs that blank to
    // recognise the line. This is how an empty argument survives.
    auto line = [&report](const std::string& key, const std::string& value) {
        report += key + " " + hex(value) + "\n";
    };
    line("exe", platform::executablePath());
    wchar_t cwd[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, cwd);
    line("cwd", narrow(cwd));
    line("stdin", streamKind(STD_INPUT_HANDLE));
    line("stdout", streamKind(STD_OUTPUT_HANDLE));
    line("stderr", streamKind(STD_ERROR_HANDLE));
    // The first line of standard input, or "<eof>" when it ends at once.
    std::string input;
    char c = 0;
    DWORD n = 0;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, &c, 1, &n, nullptr) && n == 1 && c != '\n') input += c;
    // Input that ends at once leaves n at 0, while an empty line leaves it at 1 because its line
    // break was read. So a lone line break is reported as empty text, not as "<eof>".
    if (input.empty() && n == 0) input = "<eof>";
    line("input", input);
    // argv[0] is the program itself, which the parent does not count among the arguments it sent.
    for (int i = 1; i < argc; ++i) line("arg", narrow(argv[i]));

    // The file serves a child whose standard output leads nowhere, as startProcess with nullStdio
    // arranges it.
    const std::optional<std::string> file = platform::getEnv("TARNHOLM_ECHO_FILE");
    if (!file) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()),
                  &written, nullptr);
        return 0;
    }
    // Written aside and renamed, so that the waiting parent never reads half a report.
    const std::wstring part = widen(*file + ".part");
    const HANDLE out = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    // The handle was opened without sharing, so the rename would fail while it is still open.
    CloseHandle(out);
    return MoveFileExW(part.c_str(), widen(*file).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

// Started with TARNHOLM_PRIVATE_OUTPUT set: moves its standard output aside, prints a stray line
// on what is now standard output, and answers on the private one with the first input it reads.
int privateOutput() {
    // From here on, only what goes through this object should reach the parent.
    const std::unique_ptr<platform::PrivateOutput> out = platform::takeStandardOutput();
    if (!out) return 1;
    std::printf("stray\n");
    // Pushes the line out now, while the private output is in place, rather than when the process
    // ends.
    std::fflush(stdout);
    DWORD written = 0;
    // The first stray line went through the C runtime; this one goes through the Win32 handle,
    // since the two can point to different places.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "stray too\n", 10, &written, nullptr);
    char buffer[64];
    const size_t n = platform::readStandardInput(buffer, sizeof buffer);
    // The line break that came with the input is passed on, so "ping\n" is answered with "private
    // ping\n".
    return out->write("private " + std::string(buffer, n)) ? 0 : 1;
}

// ---- the harness -----------------------------------------------------------------------

int passed = 0, failed = 0;

// Counts a failure and carries on, so one run shows them all. A test that cannot continue without
// the checked value has to return by itself, as those that start a child do.
void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// Both values must have the same type, which is why callers wrap literals in std::string.
template <class T>
void checkEqual(const T& got, const T& want, const std::string& what) {
    check(got == want, what + ": got " + printable(got) + ", want " + printable(want));
}

// What echo sent, decoded. A field whose line did not arrive stays empty, and args keeps the order
// of arrival without the program name.
struct Report {
    std::string exe, cwd, stdinKind, stdoutKind, stderrKind, input;
    std::vector<std::string> args;
};

// Reads the lines that echo writes. Lines without a blank and unknown keys are skipped, and "arg"
// is the one key that adds up over several lines; for the others the last line counts.
Report parseReport(const std::string& text) {
    Report r;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may come without a line break; it then reaches to the end of the text.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank), value = unhex(line.substr(blank + 1));
        if (key == "exe") r.exe = value;
        if (key == "cwd") r.cwd = value;
        if (key == "stdin") r.stdinKind = value;
        if (key == "stdout") r.stdoutKind = value;
        if (key == "stderr") r.stderrKind = value;
        if (key == "input") r.input = value;
        if (key == "arg") r.args.push_back(value);
    }
    return r;
}

// Gives no value when the file cannot be opened, but an empty text when it is empty. awaitReport
// takes the first to mean "not there yet".
std::optional<std::string> readWhole(const std::string& path) {
    const HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(h);
    return bytes;
}

// Passes no security attributes, so a new file gets the default access rights. ownerOnlyFiles
// needs that for its comparison file.
void writeWhole(const std::string& path, const std::string& bytes) {
    const HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

// No value removes the variable, while an empty text sets it to empty. Children get their copy of
// the environment when they start, so the variables that choose a child's role must be set before
// that.
void setEnv(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

// Sent together in one command line, so that a quote or a run of backslashes quoted wrongly
// shows as an argument that runs into its neighbours.
const std::vector<std::string> HARD_ARGUMENTS = {
    "plain",
    "with blank",
    " leading and trailing ",
    "",
    "tab\there",
    "\t",
    "say \"hi\"",
    "\"",
    "\"\"",
    "trailing\\",
    "trailing two\\\\",
    "C:\\Program Files\\",
    "a\\\\\\\"b",
    "\\\"",
    "\\\\\"",
    "\\\\server\\share\\",
    "a\\b\\\\c",
    "中文 參數",
    "天空島\\",
    "%PATH%",
    "a&b|c>d",
    "^<in >out 2>&1",
    "!x!",
    "-Dlog4j.configurationFile=C:\\Games\\Tarnholm 啟動器\\log4j2.xml",
};

void checkArguments(const std::vector<std::string>& got, const std::string& via) {
    // A wrong count is reported by itself, and the arguments that both lists have are still
    // compared, which shows where the splitting went wrong.
    check(got.size() == HARD_ARGUMENTS.size(), via + ": " + std::to_string(got.size()) +
                                                   " arguments arrived, " +
                                                   std::to_string(HARD_ARGUMENTS.size()) + " sent");
    for (size_t i = 0; i < HARD_ARGUMENTS.size() && i < got.size(); ++i)
        checkEqual(got[i], HARD_ARGUMENTS[i], via + ", argument " + std::to_string(i));
}

// A started program leaves its report behind; wait for it (the outer run bounds the time).
std::optional<Report> awaitReport(const std::string& file) {
    // At most 6000 waits of 10 ms, about a minute, plus the time spent on opening the file.
    for (int i = 0; i < 6000; ++i) {
        // The child renames the finished file into place, so one that can be opened is complete.
        if (auto text = readWhole(file)) return parseReport(*text);
        Sleep(10);
    }
    return std::nullopt;
}

// Makes a path absolute, so that it means the same to a child started in another working
// directory.
std::string fullPath(const std::string& path) {
    wchar_t buffer[MAX_PATH * 2] = {};
    GetFullPathNameW(widen(path).c_str(), MAX_PATH * 2, buffer, nullptr);
    return narrow(buffer);
}

// A folder for the files of the tests, with an absolute root. A folder that already exists is used
// as it is, and nothing is removed at the end.
struct Scratch {
    std::string root;
    explicit Scratch(const std::string& name) : root(fullPath(name)) {
        CreateDirectoryW(widen(root).c_str(), nullptr);
    }
    std::string folder(const std::string& name) const {
        const std::string path = root + "\\" + name;
        CreateDirectoryW(widen(path).c_str(), nullptr);
        return path;
    }
};

// Sends the hard arguments and one line of input to a child, and reads its report back through the
// pipe.
void pipedStartRoundTrip(const std::string& self) {
    setEnv("TARNHOLM_ECHO", "1");
    // Without a file name the child reports on standard output, which is the pipe read below.
    setEnv("TARNHOLM_ECHO_FILE", std::nullopt);
    std::unique_ptr<platform::PipedProcess> child =
        platform::startPipedProcess(self, HARD_ARGUMENTS);
    check(child != nullptr, "startPipedProcess starts a program");
    if (!child) return;
    // This must come before the reading: the child waits for a line before it reports, so reading
    // first would leave both sides waiting.
    check(child->write("close 窗口\n"), "the piped program's input takes a line");
    std::string text;
    while (auto line = child->readLine()) text += *line + "\n";
    const Report r = parseReport(text);
    checkArguments(r.args, "startPipedProcess");
    checkEqual(r.input, std::string("close 窗口"), "the piped program reads what was written");
    checkEqual(r.stdinKind + " " + r.stdoutKind, std::string("pipe pipe"),
               "the piped program's input and output");
}

void privateOutputKeepsStrayLinesOut(const std::string& self) {
    // wmain looks at TARNHOLM_ECHO first, so if it were still set the child would report instead.
    setEnv("TARNHOLM_ECHO", std::nullopt);
    setEnv("TARNHOLM_PRIVATE_OUTPUT", "1");
    std::unique_ptr<platform::PipedProcess> child = platform::startPipedProcess(self, {});
    // Removed as soon as the child has started, so that later children do not take on this role.
    setEnv("TARNHOLM_PRIVATE_OUTPUT", std::nullopt);
    check(child != nullptr, "the program with a private output starts");
    if (!child) return;
    child->write("ping\n");
    std::string text;
    while (auto line = child->readLine()) text += *line + "\n";
    // Compares all that arrived, so either stray line would show up in the text.
    checkEqual(text, std::string("private ping\n"),
               "only the private output reaches the reader; standard input is read");
}

// Starts a child without pipes, in a folder with blanks and Chinese in its name, and has it report
// through a file.
void startRoundTrip(const Scratch& scratch, const std::string& self) {
    const std::string workDir = scratch.folder("工作 目錄 a+b");
    const std::string reportFile = scratch.root + "\\start-report";
    setEnv("TARNHOLM_ECHO", "1");
    // An absolute path, because the child resolves it in its own working directory.
    setEnv("TARNHOLM_ECHO_FILE", reportFile);
    platform::ProcessOptions options;
    options.workingDirectory = workDir;
    options.nullStdio = true;
    check(platform::startProcess(self, HARD_ARGUMENTS, options), "startProcess starts a program");
    const std::optional<Report> r = awaitReport(reportFile);
    check(r.has_value(), "the started program reports");
    if (!r) return;
    checkArguments(r->args, "startProcess");
    // The two texts can be compared directly because workDir is built on the absolute root of the
    // scratch folder.
    checkEqual(r->cwd, workDir, "startProcess's working directory");
    // This program's own streams are pipes to the test runner: "char" shows they were not
    // inherited but opened on the null device, and reading the input ends at once.
    checkEqual(r->stdinKind + " " + r->stdoutKind + " " + r->stderrKind,
               std::string("char char char"), "startProcess's null-device streams");
    checkEqual(r->input, std::string("<eof>"), "startProcess's input is empty");
}

// Each case has one thing wrong: the first lacks the program, the second names an existing program
// but a missing folder.
void startFailures(const Scratch& scratch, const std::string& self) {
    const struct {
        const char* what;
        std::string program;
        std::optional<std::string> workingDirectory;
    } cases[] = {
        {"a program that does not exist", scratch.root + "\\no such program.exe", std::nullopt},
        {"a working directory that does not exist", self, scratch.root + "\\gone"},
    };
    // Should a start succeed against expectation, the child's report goes to a name that no test
    // waits for.
    setEnv("TARNHOLM_ECHO_FILE", scratch.root + "\\unused-report");
    for (const auto& c : cases) {
        platform::ProcessOptions options;
        options.workingDirectory = c.workingDirectory;
        options.nullStdio = true;
        check(!platform::startProcess(c.program, {"x"}, options),
              std::string("startProcess answers false for ") + c.what);
    }
    check(platform::startPipedProcess(scratch.root + "\\no such program.exe", {}) == nullptr,
          "startPipedProcess gives nothing for a program that does not exist");
}

void executablePathFromHardFolder(const Scratch& scratch, const std::string& self) {
    // Blanks, percent signs and an ampersand in the path would show up if a command interpreter or
    // missing quotes got in the way.
    const std::string copy = scratch.folder("程式 資料夾 %x% & 1") + "\\tarnholm 啟動器.exe";
    // FALSE allows overwriting, so a copy left by an earlier run does not make this fail.
    check(CopyFileW(widen(self).c_str(), widen(copy).c_str(), FALSE) != FALSE,
          "the test program is copied into a folder with blanks and Chinese");
    setEnv("TARNHOLM_ECHO", "1");
    setEnv("TARNHOLM_ECHO_FILE", std::nullopt);
    auto child = platform::startPipedProcess(copy, {});
    check(child != nullptr, "the copy starts");
    if (!child) return;
    child->write("\n");  // it reads one line before it reports
    std::string text;
    while (auto line = child->readLine()) text += *line + "\n";
    checkEqual(parseReport(text).exe, copy, "executablePath of the copy");
}

// Checks what the platform layer says about the machine, the user and the system, first as Windows
// gives it and then with values set here. It changes the environment of this very process, so it
// puts the machine values back and clears the overrides.
void machineProperties() {
    // What Windows sets for every process, and what the settings key is made from.
    for (const char* name : {"COMPUTERNAME", "PROCESSOR_IDENTIFIER", "PROCESSOR_LEVEL",
                             "PROCESSOR_ARCHITECTURE", "NUMBER_OF_PROCESSORS"}) {
        const auto value = platform::machineProperty(name);
        check(value && !value->empty(), std::string(name) + " is known");
    }
    // Windows sets this variable for 32-bit processes on a 64-bit system.
    check(!platform::machineProperty("PROCESSOR_ARCHITEW6432"),
          "PROCESSOR_ARCHITEW6432 is unset in a 64-bit process");

    // Besides ordinary values, the table has one that is set but empty and one that is unset;
    // machineProperty must keep the two apart.
    const struct {
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"COMPUTERNAME", "電腦-1 x"},
        {"PROCESSOR_IDENTIFIER", "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel"},
        {"PROCESSOR_LEVEL", ""},
        {"NUMBER_OF_PROCESSORS", std::nullopt},
    };
    for (const auto& c : cases) {
        // Taken through getEnv so that an unset variable is also restored as unset.
        const std::optional<std::string> before = platform::getEnv(c.name);
        setEnv(c.name, c.value);
        const auto got = platform::machineProperty(c.name);
        check(got == c.value, std::string(c.name) + " as set: got " +
                                  (got ? printable(*got) : "no value") + ", want " +
                                  (c.value ? printable(*c.value) : "no value"));
        setEnv(c.name, before);
    }

    const std::string user = platform::userName();
    const auto userVariable = platform::getEnv("USERNAME");
    // Account names ignore case in Windows, hence the comparison with TRUE as its last argument.
    // The tests before it make sure that there is a variable to compare with.
    check(!user.empty() && userVariable &&
              CompareStringOrdinal(widen(user).c_str(), -1, widen(*userVariable).c_str(), -1,
                                   TRUE) == CSTR_EQUAL,
          "userName names the account that USERNAME names: " + printable(user));

    // These two variables override the real answers, so they must be gone before the real ones are
    // checked.
    setEnv("TARNHOLM_OS_NAME", std::nullopt);
    setEnv("TARNHOLM_OS_VERSION", std::nullopt);
    const std::string name = platform::osName(), version = platform::osVersion();
    // rfind with position 0 looks only at the start of the text, so this is a test for a prefix.
    check(name.rfind("Windows ", 0) == 0, "osName is a Windows release: " + printable(name));
    // The shortest acceptable form has three characters, such as 6.1.
    check(version.size() >= 3 && version.find('.') != std::string::npos &&
              version.find_first_not_of("0123456789.") == std::string::npos,
          "osVersion is major.minor: " + printable(version));
    setEnv("TARNHOLM_OS_NAME", "Windows 11");
    checkEqual(platform::osName(), std::string("Windows 11"), "TARNHOLM_OS_NAME wins");
    setEnv("TARNHOLM_OS_NAME", std::nullopt);
    check(platform::classpathSeparator() == ';', "the class-path separator is ;");
}

// The current user's security identifier, as text ("S-1-5-21-...").
std::string sidText(PSID sid) {
    // Also used for the entries of an ACL, so that users can be compared as text. Authority 5 with
    // the single sub-authority 18 gives "S-1-5-18".
    std::string out = "S-1";
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    // The authority is six bytes with the highest first; the last one is enough for values below
    // 256, such as 5.
    out += "-" + std::to_string(authority->Value[5]);
    for (DWORD i = 0; i < *GetSidSubAuthorityCount(sid); ++i)
        out += "-" + std::to_string(*GetSidSubAuthority(sid, i));
    return out;
}

std::string currentUserSidText() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // The first call has no buffer and only asks for the size; the second fills a buffer of that
    // size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    GetTokenInformation(token, TokenUser, info.data(), size, &size);
    CloseHandle(token);
    // The Sid pointer leads into info, so the text has to be made before the buffer goes away.
    return sidText(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

// Who may do what with a file, as its ACL says ("S-1-5-18:rw S-1-5-21-...:rw"); "unreadable" or
// "no ACL" (everyone may do anything) when there is none to read.
std::string accessOf(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring wpath = widen(path);
    if (GetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return "unreadable";
    // A missing ACL and an empty one are opposites: the first lets everyone in, the second nobody.
    // The empty one gives an empty text.
    std::string out = dacl == nullptr ? "no ACL" : "";
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        if (!out.empty()) out += " ";
        // Entries of another type are laid out differently or do not grant access, so they are
        // named without being decoded.
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            out += "not-an-allowing-entry";
            continue;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const DWORD rw = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        // The identifier is stored inside the entry and begins at SidStart. Both the read and the
        // write rights must be complete for ":rw"; full control contains them and counts too.
        out += sidText(const_cast<DWORD*>(&allowed->SidStart)) +
               ((allowed->Mask & rw) == rw ? ":rw" : ":some");
    }
    // dacl points into this block, so it is released once, after the last entry has been read.
    LocalFree(sd);
    return out;
}

// True when the ACL lets the current user read and write and nobody else in. Wine keeps no
// ACLs: it derives one from the file's Unix mode and always adds the system account (S-1-5-18),
// the operating system itself, which Windows also lets in through its privileges.
bool isOwnerOnly(const std::string& access) {
    // The user's entry must match as a whole, so one that ends in ":some" is refused like a
    // stranger's.
    const std::string user = currentUserSidText() + ":rw";
    bool userCanReadWrite = false;
    size_t pos = 0;
    // With <=, an empty text still yields one empty entry, which is refused. "unreadable" and "no
    // ACL" fail in the same way, as their first word is neither the user nor the system account.
    while (pos <= access.size()) {
        size_t end = access.find(' ', pos);
        if (end == std::string::npos) end = access.size();
        const std::string entry = access.substr(pos, end - pos);
        pos = end + 1;
        if (entry == user)
            userCanReadWrite = true;
        else if (entry.rfind("S-1-5-18:", 0) != 0)
            return false;
    }
    return userCanReadWrite;
}

// Follows the way settings are saved: write a new owner-only file beside the old one, then put it
// in the old one's place. The steps build on each other, so their order matters.
void ownerOnlyFiles(const Scratch& scratch) {
    const std::string folder = scratch.folder("設定 data");
    const std::string temporary = folder + "\\data.123.tmp", settings = folder + "\\data";
    // What a file made the ordinary way looks like here, so the test shows it tells them apart.
    const std::string ordinary = folder + "\\ordinary";
    writeWhole(ordinary, "x");
    check(!isOwnerOnly(accessOf(ordinary)),
          "an ordinary file is not owner-only: " + accessOf(ordinary));

    check(platform::writeOwnerOnlyFile(temporary, "QUJD+/=="), "writeOwnerOnlyFile writes");
    checkEqual(readWhole(temporary).value_or("<none>"), std::string("QUJD+/=="),
               "the owner-only file's content");
    check(isOwnerOnly(accessOf(temporary)), "the new file is owner-only: " + accessOf(temporary));
    // A second write to the same name must be refused, and the check after it shows that the
    // refusal left the content alone.
    check(!platform::writeOwnerOnlyFile(temporary, "other"),
          "writeOwnerOnlyFile does not write over an existing file");
    checkEqual(readWhole(temporary).value_or("<none>"), std::string("QUJD+/=="),
               "an existing file stays as it was");

    // The old file is made the ordinary way, so owner-only access after the replacement can only
    // have come with the new file.
    writeWhole(settings, "old settings");
    check(platform::replaceFile(temporary, settings), "replaceFile replaces an existing file");
    checkEqual(readWhole(settings).value_or("<none>"), std::string("QUJD+/=="),
               "the replaced file's content");
    check(isOwnerOnly(accessOf(settings)),
          "the replaced file is owner-only: " + accessOf(settings));
    check(GetFileAttributesW(widen(temporary).c_str()) == INVALID_FILE_ATTRIBUTES,
          "the temporary file is gone after the replacement");
    // The same call as before, but its source has been moved away by now.
    check(!platform::replaceFile(temporary, settings), "replaceFile of a missing file fails");
}

}  // namespace

// The roles of a child come first and return at once, so a child neither makes the scratch folder
// nor starts children of its own. Otherwise this is the test run, and its exit code is 0 when all
// checks passed.
int wmain(int argc, wchar_t** argv) {
    if (platform::getEnv("TARNHOLM_ECHO")) return echo(argc, argv);
    if (platform::getEnv("TARNHOLM_PRIVATE_OUTPUT")) return privateOutput();

    // Without a buffer, each message is out before the next step, even if the program then ends
    // abruptly.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string self = platform::executablePath();
    const Scratch scratch("windows-platform-test 臨時");
    pipedStartRoundTrip(self);
    privateOutputKeepsStrayLinesOut(self);
    startRoundTrip(scratch, self);
    startFailures(scratch, self);
    executablePathFromHardFolder(scratch, self);
    // The tests above leave this set for their children; no test below starts one.
    setEnv("TARNHOLM_ECHO", std::nullopt);
    machineProperties();
    ownerOnlyFiles(scratch);

    std::printf("%d passed, %d failed\n", passed, failed);
    // A run in which nothing was checked counts as a failure.
    return failed == 0 && passed > 0 ? 0 : 1;
}
