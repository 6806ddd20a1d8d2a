#include "signin/WebClient.h"

#include <algorithm>
#include <memory>

#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/Ui.h"

namespace tarnholm {

// The program's reports, one line each on the pipe it was given as standard output (which it
// keeps to itself), and its one command.
namespace {
constexpr const char* REPORT_READY = "ready";            // the window is built and shown
constexpr const char* REPORT_LOADED = "loaded ";         // + the address of a finished document
constexpr const char* REPORT_CLOSE = "close-requested";  // the page asked to close its window
constexpr const char* REPORT_DESTROYED = "destroyed";    // the window is gone
constexpr const char* COMMAND_CLOSE = "close\n";

#ifdef _WIN32
constexpr const char* PROGRAM_NAME = "tarnholm-signin.exe";
#else
constexpr const char* PROGRAM_NAME = "tarnholm-signin";
#endif

std::mutex programMutex;
std::optional<std::string> programOverride;

std::string programPath() {
    {
        std::lock_guard lock(programMutex);
        if (programOverride) return *programOverride;
    }
    const std::string folder = paths::parent(paths::fromNative(platform::executablePath()));
    return paths::toNative(paths::join(folder, PROGRAM_NAME));
}
}  // namespace

struct WebClient::Session {
    platform::PipedProcess& process;
    bool ready = false;
    bool destroyed = false;
};

thread_local WebClient::Session* WebClient::currentSession = nullptr;
thread_local const WebClient* WebClient::currentClient = nullptr;

WebClient::WebClient(const std::string& title, const std::string& url) : title(title), url(url) {}

WebClient::~WebClient() {
    stop();
}

void WebClient::stop() {
    std::unique_lock lock(mutex);
    stopping = true;
    if (currentClient == this) return;  // on our own thread: it cannot be waited for
    for (platform::PipedProcess* p : live) p->write(COMMAND_CLOSE);
    threadEnded.wait(lock, [this] { return threads == 0; });
}

void WebClient::setProgramForTesting(std::optional<std::string> nativePath) {
    std::lock_guard lock(programMutex);
    programOverride = std::move(nativePath);
}

void WebClient::open() {
    open(url);
}

void WebClient::open(const std::string& address) {
    normalClose = false;
    {
        std::lock_guard lock(mutex);
        ++threads;
    }
    try {
        platform::startThread([this, address] { run(address); });
    } catch (...) {
        // No thread, no window: the caller learns nothing, as with any window not built.
        std::lock_guard lock(mutex);
        --threads;
        threadEnded.notify_all();
    }
}

bool WebClient::isStopping() const {
    std::lock_guard lock(mutex);
    return stopping;
}

bool WebClient::windowThreadRunning() const {
    std::lock_guard lock(mutex);
    return threads > 0;
}

void WebClient::run(const std::string& address) {
    struct ThreadEnd {
        WebClient& client;
        ~ThreadEnd() {
            currentSession = nullptr;
            currentClient = nullptr;
            std::lock_guard lock(client.mutex);
            --client.threads;
            client.threadEnded.notify_all();
        }
    } threadEnd{*this};

    std::unique_ptr<platform::PipedProcess> process;
    try {
        process = platform::startPipedProcess(programPath(), {title, address});
    } catch (...) {
        return;
    }
    if (!process) return;  // no window: the thread ends silently
    Session session{*process};
    {
        std::lock_guard lock(mutex);
        live.push_back(process.get());
    }
    currentSession = &session;
    currentClient = this;
    try {
        while (auto line = process->readLine()) dispatch(session, *line);
        // A program that ended without its last report took its window with it.
        if (session.ready && !session.destroyed) {
            session.destroyed = true;
            if (!isStopping()) onClose(WindowEvent{});
        }
    } catch (...) {
        // A callback's failure ends this opening; the window goes with the program's input.
    }
    {
        std::lock_guard lock(mutex);
        live.erase(std::find(live.begin(), live.end(), process.get()));
    }
    process.reset();  // closes the program's input and waits for it to end
}

void WebClient::dispatch(Session& session, const std::string& line) {
    // What follows the window's end is the program winding down.
    if (session.destroyed || isStopping()) return;
    if (line == REPORT_READY) {
        session.ready = true;
    } else if (!session.ready) {
        return;
    } else if (line.rfind(REPORT_LOADED, 0) == 0) {
        onLocationChange(LocationEvent{line.substr(std::char_traits<char>::length(REPORT_LOADED))});
    } else if (line == REPORT_CLOSE) {
        onClose(WindowEvent{});
    } else if (line == REPORT_DESTROYED) {
        session.destroyed = true;
        onClose(WindowEvent{});
    }
}

void WebClient::close() {
    normalClose = true;
    Session* session = currentSession;
    if (session == nullptr || currentClient != this || session->destroyed) return;
    session->process.write(COMMAND_CLOSE);
    while (auto line = session->process.readLine()) {
        if (*line == REPORT_DESTROYED) break;
    }
    // Gone, whether it said so or its program ended.
    session->destroyed = true;
    onClose(WindowEvent{});
}

}  // namespace tarnholm
