#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnholm {

namespace platform {
class PipedProcess;
}

// A native window with an embedded web browser, run on a browser-window thread of its own.
// Each opening runs the sign-in window program (tarnholm-signin, beside the launcher's own
// executable) and turns its reports into the two callbacks, on that thread.
class WebClient {
public:
    struct LocationEvent {
        std::string location;  // the address of the document that finished loading
    };
    struct WindowEvent {};

    WebClient(const std::string& title, const std::string& url);
    // Closes a window still open (without callbacks) and waits for its thread to end.
    virtual ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    void open();
    void open(const std::string& url);
    // Browser-window thread only; returns once the window is destroyed.
    void close();

    // The program that each opening runs, in place of the one beside the executable; no value
    // restores that one.
    static void setProgramForTesting(std::optional<std::string> nativePath);

protected:
    virtual void onLocationChange(const LocationEvent& event) = 0;
    virtual void onClose(const WindowEvent& event) = 0;
    bool normalClose = false;

    // True while a browser-window thread of this client runs.
    bool windowThreadRunning() const;
    // Closes a window still open (without callbacks) and waits for its thread to end. A subclass
    // whose callbacks use its own members calls it first in its destructor, so that no callback
    // runs on a half-destroyed client; ~WebClient calls it too.
    void stop();

private:
    struct Session;
    void run(const std::string& address);
    void dispatch(Session& session, const std::string& line);
    bool isStopping() const;

    // The opening that runs on this thread; close() acts on it.
    static thread_local Session* currentSession;
    static thread_local const WebClient* currentClient;

    const std::string title;
    const std::string url;

    mutable std::mutex mutex;
    std::condition_variable threadEnded;
    int threads = 0;
    bool stopping = false;
    std::vector<platform::PipedProcess*> live;  // programs of running openings, for ~WebClient
};

}  // namespace tarnholm
