// The Windows side of the platform layer; here it is built with MinGW-w64 and tested under Wine.
#include "platform/CommandLine.h"
#include "platform/Platform.h"
#include "platform/WideText.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tarnholm::platform {

// The first call has no output buffer and only returns the number of UTF-16 units; the second
// fills a string of that size. Passing the length leaves no terminator in the count and lets
// embedded zeros through. Empty text returns early because the API treats a length of 0 as an
// error.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

namespace {
// CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null. unique_ptr skips its
// deleter only for null, so the other value has to be caught here.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The release as Windows reports it through RtlGetVersion (GetVersionEx lies to unmanifested
// programs).
bool realVersion(DWORD& major, DWORD& minor, DWORD& build) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn == nullptr) return false;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // Zero is the success status. The three outputs are written only after it, so on false they
    // keep what the caller put in them.
    if (fn(&info) != 0) return false;
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    build = info.dwBuildNumber;
    return true;
}
}  // namespace

std::string executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A path that fits returns its length without the terminator; a truncated one returns the
        // full buffer size. So n equal to the size means try again with 520 units, then 1040, and
        // so on.
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> getEnv(const std::string& name) {
    const std::wstring wname = widen(name);
    // This count includes the terminator, while the second call's does not: for "abc" n is 4 and
    // got is 3. A variable that is set but empty gives n = 1 and so an empty string, not nullopt.
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(got);
    return narrow(value);
}

// On Windows the machine properties are plain environment variables. Encryption builds its key
// from them, so a changed value here means a different key.
std::optional<std::string> machineProperty(const std::string& name) {
    return getEnv(name);
}

std::string userName() {
    // Room for the longest user name, 256 units, and its terminator. GetUserNameW counts the
    // terminator in n, hence the n - 1 below.
    std::wstring buf(257, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    if (!GetUserNameW(buf.data(), &n) || n == 0) return {};
    buf.resize(n - 1);
    return narrow(buf);
}

// The override variable wins, then the version and product type choose a name. Encryption::saltFor
// mixes the result into the key, so rewording any of these strings makes settings files saved
// under the old wording undecryptable.
std::string osName() {
    if (auto v = getEnv("TARNHOLM_OS_NAME")) return *v;
    DWORD major = 0, minor = 0, build = 0;
    if (!realVersion(major, minor, build)) return "Windows";
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.wProductType = VER_NT_WORKSTATION;
    const ULONGLONG mask = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    // Only the product type is compared. A server or a domain controller has another type and
    // fails the test, which picks the server names below.
    const bool workstation = VerifyVersionInfoW(&info, VER_PRODUCT_TYPE, mask) != FALSE;
    if (major == 10) {
        // Windows 11 still reports major version 10, so the build decides: 22631 gives "Windows
        // 11", 19045 gives "Windows 10". The server builds below are tested from the highest down,
        // so 17763 stops at 2019 and 14393 falls through to 2016.
        if (workstation) return build >= 22000 ? "Windows 11" : "Windows 10";
        if (build >= 20348) return "Windows Server 2022";
        if (build >= 17763) return "Windows Server 2019";
        return "Windows Server 2016";
    }
    if (major == 6 && minor == 3) return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
    if (major == 6 && minor == 2) return workstation ? "Windows 8" : "Windows Server 2012";
    if (major == 6 && minor == 1) return workstation ? "Windows 7" : "Windows Server 2008 R2";
    return "Windows";
}

// Gives major and minor only, so Windows 10 and 11 both read "10.0". An unreadable version gives
// an empty string.
std::string osVersion() {
    if (auto v = getEnv("TARNHOLM_OS_VERSION")) return *v;
    DWORD major = 0, minor = 0, build = 0;
    if (!realVersion(major, minor, build)) return "";
    return std::to_string(major) + "." + std::to_string(minor);
}

char classpathSeparator() {
    return ';';
}

bool startProcess(const std::string& program, const std::vector<std::string>& args,
                  const ProcessOptions& options) {
    // Not const, because CreateProcessW may write into the command line buffer it is given.
    std::wstring commandLine = widen(buildWindowsCommandLine(program, args));
    const std::wstring wprogram = widen(program);
    std::wstring wdir;
    if (options.workingDirectory) wdir = widen(*options.workingDirectory);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    UniqueHandle nullIn, nullOut;
    BOOL inherit = FALSE;
    if (options.nullStdio) {
        // The TRUE makes the NUL handles inheritable; without it the child could not use them as
        // its standard streams.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        nullIn.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                 OPEN_EXISTING, 0, nullptr));
        nullOut.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr));
        // If just one of the two opened, its UniqueHandle closes it on this return.
        if (nullIn.get() == INVALID_HANDLE_VALUE || nullOut.get() == INVALID_HANDLE_VALUE)
            return false;
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = nullIn.get();
        si.hStdOutput = nullOut.get();
        si.hStdError = nullOut.get();
        inherit = TRUE;
    }
    PROCESS_INFORMATION pi{};
    // Naming the program separately keeps Windows from working it out from the command line. A
    // null environment passes on this process's own, and a null directory starts the child in the
    // current one.
    const BOOL ok = CreateProcessW(wprogram.c_str(), commandLine.data(), nullptr, nullptr, inherit,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                   options.workingDirectory ? wdir.c_str() : nullptr, &si, &pi);
    if (!ok) return false;
    // Closing these handles does not end the child. True means only that it started; its exit code
    // is not observed.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Windows has no execute permission bit to set, so this succeeds without looking at the path, even
// if no such file exists.
bool makeExecutable(const std::string&) {
    return true;
}

namespace {
// The security identifier of the user that runs this process, copied out of its token.
std::vector<unsigned char> currentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const UniqueHandle token(raw);
    DWORD size = 0;
    // This call is expected to fail; it is made for the buffer size it stores in size.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size))
        return {};
    // The Sid pointer leads into info, which is gone after the return, hence the copy.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    std::vector<unsigned char> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}
}  // namespace

bool writeOwnerOnlyFile(const std::string& nativePath, const std::string& bytes) {
    // One entry granting the current user everything, and no entries inherited from the folder:
    // the file is the user's alone from its creation on.
    std::vector<unsigned char> sid = currentUserSid();
    if (sid.empty()) return false;
    // ACCESS_ALLOWED_ACE already contains the first DWORD of the identifier, so one DWORD is taken
    // off. With a 28-byte identifier: 8 + 12 - 4 + 28 = 44 bytes, stored in 11 DWORDs.
    const DWORD aclSize =
        static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid.size());
    // An ACL must be aligned to a DWORD, which a byte vector does not promise. The descriptor
    // keeps only a pointer to this storage, so it has to live until CreateFileW has run.
    std::vector<DWORD> aclStore((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* acl = reinterpret_cast<ACL*>(aclStore.data());
    SECURITY_DESCRIPTOR sd{};
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data()) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    // CREATE_NEW fails on an existing file, which would otherwise keep its own permissions.
    // DataFile::save therefore passes a fresh temporary name. The share mode of 0 keeps others
    // from opening the file during the write.
    UniqueHandle file(CreateFileW(widen(nativePath).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    // WriteFile may take fewer bytes than offered, so the loop resumes at done. Counting n == 0 as
    // failure prevents an endless loop. A failure leaves a partial file, which DataFile::save
    // removes.
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    // The contents must be on disk before the caller renames the file over the old one; otherwise
    // a power loss could leave the new name with incomplete data.
    if (!FlushFileBuffers(file.get())) return false;
    // Released first, so that the result of closing can be returned and the deleter does not close
    // the handle a second time.
    return CloseHandle(file.release()) != FALSE;
}

// Without MOVEFILE_COPY_ALLOWED this fails across volumes instead of copying, so both paths must
// be on one volume. Write-through holds the return until the move has reached the disk.
bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool openUrl(const std::string& url) {
    const std::wstring wurl = widen(url);
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle; values above 32 mean success. That
    // covers the launch, not whether the page loads.
    return rc > 32;
}

struct PipedProcess::Handles {
    UniqueHandle input;   // our end of the program's standard input
    UniqueHandle output;  // our end of its standard output
    UniqueHandle process;
};

PipedProcess::PipedProcess(std::unique_ptr<Handles> h) : handles(std::move(h)) {}

// The order matters. Closing the input lets a program that reads to the end finish, and closing
// the output makes a blocked write fail. Waiting first could hang for good. The wait has no limit,
// so destruction lasts as long as the program does.
PipedProcess::~PipedProcess() {
    handles->input.reset();
    handles->output.reset();
    if (handles->process) WaitForSingleObject(handles->process.get(), INFINITE);
}

// Blocks until something arrives. A result of 0 covers both the program closing its output and a
// read error; the caller cannot tell them apart.
size_t PipedProcess::readSome(char* buffer, size_t size) {
    DWORD n = 0;
    if (!ReadFile(handles->output.get(), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
    return n;
}

namespace {
// Repeats partial writes until all bytes are out. On false, a leading part may already have been
// delivered.
bool writeAll(HANDLE handle, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}
}  // namespace

bool PipedProcess::write(const std::string& bytes) {
    return writeAll(handles->input.get(), bytes);
}

std::unique_ptr<PipedProcess> startPipedProcess(const std::string& program,
                                                const std::vector<std::string>& args) {
    std::wstring commandLine = widen(buildWindowsCommandLine(program, args));
    const std::wstring wprogram = widen(program);

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return nullptr;
    // CreatePipe returns the read end first. The program reads its input, so r is theirs here; for
    // the output pipe below the roles swap.
    UniqueHandle inTheirs(r), inOurs(w);
    if (!CreatePipe(&r, &w, &sa, 0)) return nullptr;
    UniqueHandle outOurs(r), outTheirs(w);
    UniqueHandle errTheirs(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &sa, OPEN_EXISTING, 0, nullptr));
    if (errTheirs.get() == INVALID_HANDLE_VALUE) return nullptr;
    // If the program inherited our write end, it would hold its own input open and never see the
    // end of it. startProcess passes on handles without a list, so the flag matters there too.
    SetHandleInformation(inOurs.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outOurs.get(), HANDLE_FLAG_INHERIT, 0);

    // Only these three handles reach the program, whatever else is inheritable at the moment.
    HANDLE inherited[3] = {inTheirs.get(), outTheirs.get(), errTheirs.get()};
    SIZE_T size = 0;
    // Called only for the required size; failing is its normal outcome here.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::unique_ptr<char[]> attrStore(new char[size]);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.get());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return nullptr;
    struct AttrListDeleter {
        void operator()(LPPROC_THREAD_ATTRIBUTE_LIST a) const { DeleteProcThreadAttributeList(a); }
    };
    // Declared after inherited and attrStore, so it is destroyed before them. The list refers to
    // that array and lives in that memory, and both must outlast it.
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttrListDeleter> attrGuard(attrs);
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
        return nullptr;

    STARTUPINFOEXW si{};
    // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, is what
    // makes Windows read lpAttributeList.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inTheirs.get();
    si.StartupInfo.hStdOutput = outTheirs.get();
    si.StartupInfo.hStdError = errTheirs.get();
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(wprogram.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &si.StartupInfo, &pi))
        return nullptr;
    CloseHandle(pi.hThread);

    auto h = std::make_unique<PipedProcess::Handles>();
    h->input = std::move(inOurs);
    h->output = std::move(outOurs);
    h->process.reset(pi.hProcess);
    // On return the local handles close our copies of the program's ends. Were outTheirs to stay
    // open, readSome would never see the end of the output.
    return std::make_unique<PipedProcess>(std::move(h));
}

struct PrivateOutput::Handles {
    UniqueHandle handle;
};

PrivateOutput::PrivateOutput(std::unique_ptr<Handles> h) : handles(std::move(h)) {}

PrivateOutput::~PrivateOutput() = default;

bool PrivateOutput::write(const std::string& bytes) {
    return writeAll(handles->handle.get(), bytes);
}

// Keeps a private duplicate of standard output for the caller and points both the C stream and the
// process's standard handle at NUL, so stray prints cannot mix with what PrivateOutput writes. The
// duplicate has to exist before the reopening closes the original. A failure after that point
// returns null with the C stream already redirected.
std::unique_ptr<PrivateOutput> takeStandardOutput() {
    const HANDLE original = GetStdHandle(STD_OUTPUT_HANDLE);
    if (original == nullptr || original == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE mine = nullptr;
    // Not inheritable, unlike the handle the program was given.
    if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &mine, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    auto h = std::make_unique<PrivateOutput::Handles>();
    h->handle.reset(mine);
    // Text still buffered goes to the original output before the stream changes target.
    std::fflush(stdout);
    // The C runtime's descriptor 1 owns the original handle; reopening it closes that handle.
    SetHandleInformation(original, HANDLE_FLAG_INHERIT, 0);
    if (std::freopen("NUL", "w", stdout) == nullptr) return nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Must stay open while it is the process's standard output, so no UniqueHandle owns it.
    const HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                    OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE || !SetStdHandle(STD_OUTPUT_HANDLE, null)) return nullptr;
    return std::make_unique<PrivateOutput>(std::move(h));
}

size_t readStandardInput(char* buffer, size_t size) {
    DWORD n = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &n, nullptr))
        return 0;
    return n;
}

// A failed open does not throw; callers have to check isOpen. Sharing for writing allows a file
// that another program still has open for writing.
InputFile::InputFile(const std::filesystem::path& file)
    : handle(reinterpret_cast<std::intptr_t>(
          CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr))) {}

InputFile::~InputFile() {
    if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool InputFile::isOpen() const {
    return reinterpret_cast<HANDLE>(handle) != INVALID_HANDLE_VALUE;
}

std::ptrdiff_t InputFile::read(char* buffer, std::size_t size) {
    DWORD n = 0;
    // ReadFile takes a 32-bit count. Uncapped, a request of exactly 4 GiB would become 0 and look
    // like the end of the file. Callers must expect short reads: 0 is the end, -1 a failure.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, want, &n, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(n);
}

// Windows has no root user; the answer is false for an elevated administrator as well.
bool runsAsRoot() {
    return false;
}

void* openLibrary(const char* name) {
    return LoadLibraryA(name);
}

// Null when the name is not exported. The caller must cast the result to the symbol's exact type,
// as nothing checks it.
void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace tarnholm::platform
