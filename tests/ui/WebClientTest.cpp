// The browser window against pages of the test world, with the real sign-in window program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "signin/WebClient.h"
#include "support/TestDirs.h"
#include "support/World.h"

using namespace tarnholm;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

test::World& world() {
    return tarnholm::test::sharedWorld();
}

// Builds the reply that route() is given: the fragment wrapped into a whole page and declared as
// HTML.
json htmlPage(const std::string& body) {
    return {{"body", "<html><body>" + body + "</body></html>"},
            {"headers", {{"Content-Type", "text/html"}}}};
}

// The engine takes seconds to start; every wait is generous and polls.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 90s) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last try, so that a condition that became true during the final sleep still counts.
    return cond();
}

// Returns standard output only. The exit status is dropped and a failed popen gives an empty
// string, so callers have to judge by the text.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The visible X windows whose name is title (an X server of our own: no other program's).
std::vector<std::string> windowsNamed(const std::string& title) {
    // The title goes unescaped into a quoted shell word and a regular expression, so it must hold
    // neither a single quote nor pattern characters. The anchors keep out windows that merely
    // contain the title.
    std::istringstream in(
        shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
    std::vector<std::string> ids;
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

// Counts windows whatever their title, so a popup shows up as well. Callers compare two counts
// rather than rely on one.
int visibleWindowCount() {
    std::istringstream in(shell("xdotool search --onlyvisible --class '' 2>/dev/null"));
    int n = 0;
    for (std::string id; in >> id;) ++n;
    return n;
}

// What the close box does: WM_DELETE_WINDOW to the window (there is no window manager here).
void pressCloseBox(const std::string& windowId) {
    // The return types are declared because ctypes otherwise assumes int, which would cut a 64-bit
    // display pointer. The padding gives the union the full size of an X event, which Xlib may
    // read as a whole.
    static const char* script = R"PY(
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
w = int(sys.argv[1])
e = Event()
e.xclient.type = 33
e.xclient.window = w
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
)PY";
    const std::string file = (world().dir() / "close-box.py").string();
    // The script is written on the first call and reused by later ones.
    if (!std::ifstream(file)) test::writeFile(file, script);
    // ASSERT needs a void function and leaves only this helper on failure; the caller then goes on
    // to its own wait for the window to end.
    ASSERT_EQ(std::system(("python3 " + file + " " + windowId).c_str()), 0);
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Many entries of /proc are no processes, and a process may end after it was listed. Where
        // stat cannot be read, the entry is skipped.
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!in || !std::getline(in, line)) continue;
        // The process name stands in parentheses and may itself contain spaces or a closing one,
        // so parsing starts after the last. In "42 (a) b) S 7" that leaves "S 7": state S, parent
        // 7.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // A process in state Z has already ended and only waits to be reaped, so it does not count
        // as a child.
        if (ppid == pid && state != 'Z') out.push_back(std::stoi(entry.path().filename().string()));
    }
    return out;
}

// Linux keeps at most 15 characters here, which "tarnholm-signin" just fills; a longer program
// name would have to be compared in its cut form. The result is empty if the process is gone.
std::string processName(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// What the process's descriptors refer to, e.g. "/dev/null" or "pipe:[1234]".
std::map<int, std::string> descriptorsOf(pid_t pid) {
    std::map<int, std::string> out;
    // With an error code, a process that is gone gives an empty map instead of an exception, and a
    // descriptor closed in the meantime is left out.
    std::error_code ec;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec) out[std::stoi(entry.path().filename().string())] = target.string();
    }
    return out;
}

// The link text carries the pipe's inode number, which is the same for both ends and in each
// process that holds one. Equal strings in two processes therefore mean a shared pipe.
std::set<std::string> pipesOf(pid_t pid) {
    std::set<std::string> out;
    for (const auto& [fd, target] : descriptorsOf(pid))
        if (target.rfind("pipe:", 0) == 0) out.insert(target);
    return out;
}

// Names each thread once; a thread's std::thread::id may be handed on to a later thread.
int threadSerial() {
    static std::atomic<int> next = 0;
    // Initialised at a thread's first call and kept for that thread's life; the atomic counter
    // gives each thread a different number, starting at 1.
    thread_local const int serial = ++next;
    return serial;
}

struct Call {
    enum Kind { Location, Close } kind;
    std::string location;
    // The client's flag as it stood when the event arrived, not its latest value.
    bool normalClose;
    int thread;
};

// The callbacks arrive on the window's thread while the test reads from its own, so record() and
// calls() share a lock. The other lists are built from the copy that calls() returns.
class RecordingClient : public WebClient {
public:
    using WebClient::WebClient;
    // The window's thread calls the overrides below and writes to this object's members, so it
    // must have ended before they are destroyed. Waiting in the base class would be too late.
    // Nothing here closes the window, so that has to be arranged beforehand or the wait runs to
    // its limit.
    ~RecordingClient() override {
        EXPECT_TRUE(eventually([this] { return !running(); }));
    }

    // Runs on the browser-window thread after each location report is recorded.
    std::function<void(RecordingClient&, const std::string&)> afterLocation;

    std::vector<Call> calls() const {
        std::lock_guard lock(m);
        return recorded;
    }
    std::vector<std::string> locations() const {
        std::vector<std::string> out;
        for (const Call& c : calls())
            if (c.kind == Call::Location) out.push_back(c.location);
        return out;
    }
    std::vector<bool> closes() const {
        std::vector<bool> out;
        for (const Call& c : calls())
            if (c.kind == Call::Close) out.push_back(c.normalClose);
        return out;
    }
    // Tests wait for this, not for a recorded Close, because a page's own close request is
    // reported while the thread keeps running.
    bool running() const { return windowThreadRunning(); }

protected:
    void onLocationChange(const LocationEvent& event) override {
        record({Call::Location, event.location, normalClose, threadSerial()});
        // Called after record() has returned and given up the lock: a hook may call closes() or
        // locations(), which would otherwise deadlock on the same mutex. It also finds the current
        // location already recorded.
        if (afterLocation) afterLocation(*this, event.location);
    }
    void onClose(const WindowEvent&) override {
        record({Call::Close, {}, normalClose, threadSerial()});
    }

private:
    void record(Call c) {
        std::lock_guard lock(m);
        recorded.push_back(std::move(c));
    }
    mutable std::mutex m;
    std::vector<Call> recorded;
};

// Holds the window open on its own thread once `location` has loaded, until released (at the
// latest at the end of the scope), and then closes it.
class HoldOpen {
public:
    // Must be made before open(), since afterLocation is read on the window's thread without a
    // lock. The hook holds its own share of the flag, so it stays valid after this object is gone.
    HoldOpen(RecordingClient& client, const std::string& location) {
        client.afterLocation = [flag = released, location](RecordingClient& self,
                                                           const std::string& loaded) {
            if (loaded != location) return;
            while (!*flag) std::this_thread::sleep_for(20ms);
            self.close();
        };
    }
    // Declare this object after its client. It is then destroyed first, even when an ASSERT leaves
    // the test early, and frees the thread that the client's destructor waits for.
    ~HoldOpen() { release(); }
    HoldOpen(const HoldOpen&) = delete;
    HoldOpen& operator=(const HoldOpen&) = delete;
    void release() { *released = true; }

private:
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
};

// The endpoints in the environment and the program override apply to the whole process, so they
// are reset on both sides of each test, whatever the test did to them.
struct WebClientFixture : ::testing::Test {
    void SetUp() override {
        world().useInThisProcess();
        WebClient::setProgramForTesting(std::nullopt);
    }
    void TearDown() override {
        world().useInThisProcess();
        WebClient::setProgramForTesting(std::nullopt);
    }
};

}  // namespace

TEST_F(WebClientFixture, ReportsFramesAndPageSitsCentredWithoutMenuAndCloseEndsOnce) {
    world().route("/frames", htmlPage("<iframe src='/frame-a'></iframe><iframe src='/frame-b'>"
                                      "</iframe><script>console.log('loaded /forged')</script>"));
    world().route("/frame-a", htmlPage("a"));
    world().route("/frame-b", htmlPage("b"));
    const std::string title = "WebClient Frames";
    RecordingClient client(title, world().url("/frames"));
    // Open until the test has looked at it.
    HoldOpen hold(client, world().url("/frames"));
    client.open();
    // The hold blocks in the page's own report, yet all three arrive, because a page finishes
    // loading only after its frames have.
    ASSERT_TRUE(eventually([&] { return client.locations().size() >= 3; }));

    // The two frames may finish in either order, so the order is ignored, but a multiset still
    // notices a repeated report. The text the page logs to its console must not turn up as a
    // location.
    std::multiset<std::string> seen;
    for (const auto& l : client.locations()) seen.insert(l);
    EXPECT_EQ(seen, (std::multiset<std::string>{world().url("/frames"), world().url("/frame-a"),
                                                world().url("/frame-b")}));
    for (const Call& c : client.calls()) EXPECT_FALSE(c.normalClose);

    const auto ids = windowsNamed(title);
    ASSERT_EQ(ids.size(), 1u);
    // A 1920 x 1080 screen: ((1920 - 1000) / 2, (1080 - 600) / 2).
    const std::string geometry = shell("xdotool getwindowgeometry " + ids[0]);
    EXPECT_NE(geometry.find("Position: 460,240"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 1000x600"), std::string::npos) << geometry;

    // A menu would be a window of its own.
    const int before = visibleWindowCount();
    // Button 3 is the right one, pressed at the middle of the 1000 x 600 window.
    shell("xdotool mousemove --window " + ids[0] + " 500 300 click 3");
    // Proving that nothing appears takes the full time, so the limit is cut from 90 to 3 seconds.
    EXPECT_FALSE(eventually([&] { return visibleWindowCount() > before; }, 3s));

    hold.release();
    ASSERT_TRUE(eventually([&] { return !client.running(); }));
    // One close report in all, marked as normal because it came from the client's own close().
    EXPECT_EQ(client.closes(), std::vector<bool>{true});
    EXPECT_EQ(client.locations().size(), 3u);
    EXPECT_TRUE(windowsNamed(title).empty());
}

TEST_F(WebClientFixture, NoEngineProcessHoldsTheReportChannel) {
    world().route("/private", htmlPage("<iframe src='/frame-a'></iframe>"));
    world().route("/frame-a", htmlPage("a"));
    RecordingClient client("WebClient Private", world().url("/private"));
    HoldOpen hold(client, world().url("/private"));
    client.open();
    // The page and its frame have loaded: the engine's renderer runs.
    ASSERT_TRUE(eventually([&] { return client.locations().size() >= 2; }));

    std::vector<pid_t> programs;
    for (pid_t child : childrenOf(getpid()))
        if (processName(child) == "tarnholm-signin") programs.push_back(child);
    ASSERT_EQ(programs.size(), 1u);
    // Descriptor 1 is standard output. Nothing the program prints there can reach this process, so
    // the reports must travel through another descriptor.
    EXPECT_EQ(descriptorsOf(programs[0])[1], "/dev/null");

    // The pipes that this process shares with the program: its report channel.
    const std::set<std::string> ours = pipesOf(getpid());
    std::set<std::string> channel;
    for (const auto& p : pipesOf(programs[0]))
        if (ours.count(p)) channel.insert(p);
    // Without a shared pipe, the checks on the engine's processes would pass and prove nothing.
    EXPECT_FALSE(channel.empty());

    // Collects all descendants: the list grows while it is walked, so children of children are
    // visited too. If the program has child 11 and that has child 12, {11} becomes {11, 12}. The
    // loop uses an index because push_back may move the elements.
    std::vector<pid_t> engine = childrenOf(programs[0]);
    for (size_t i = 0; i < engine.size(); ++i)
        for (pid_t grandchild : childrenOf(engine[i])) engine.push_back(grandchild);
    EXPECT_FALSE(engine.empty());
    for (pid_t process : engine) {
        SCOPED_TRACE(processName(process) + " " + std::to_string(process));
        // Compares with all pipes of this process, not just the channel. An engine process with a
        // copy of the writing end could send reports of its own, and would keep the reader from
        // seeing the end of the pipe.
        for (const auto& p : pipesOf(process)) EXPECT_EQ(ours.count(p), 0u) << p;
    }

    hold.release();
    ASSERT_TRUE(eventually([&] { return !client.running(); }));
    EXPECT_EQ(client.closes(), std::vector<bool>{true});
}

TEST_F(WebClientFixture, OpensAgainOnNewThreadAndCloseBoxEndsOnce) {
    world().route("/again", htmlPage("again"));
    const std::string title = "WebClient Again";
    RecordingClient client(title, world().url("/again"));
    // Closes the window only in the first run. In the second, a close is already recorded, so the
    // window stays for the close box.
    client.afterLocation = [](RecordingClient& self, const std::string&) {
        if (self.closes().empty()) self.close();
    };
    client.open();
    ASSERT_TRUE(eventually([&] { return !client.running(); }));
    ASSERT_EQ(client.closes(), std::vector<bool>{true});
    const int first = client.calls().front().thread;

    client.open();
    // Records add up over both runs, so the second run's report is the second location.
    ASSERT_TRUE(eventually([&] { return client.locations().size() == 2; }));
    const Call second = client.calls().back();
    EXPECT_EQ(second.location, world().url("/again"));
    EXPECT_FALSE(second.normalClose);
    EXPECT_NE(second.thread, first);
    // The callbacks run neither on the first run's thread nor on the test's own.
    EXPECT_NE(second.thread, threadSerial());

    std::vector<std::string> ids;
    // The ids are assigned inside the condition, so the very list that met it is used below.
    ASSERT_TRUE(eventually([&] { return (ids = windowsNamed(title)).size() == 1; }));
    pressCloseBox(ids[0]);
    ASSERT_TRUE(eventually([&] { return !client.running(); }));
    // True comes from close() in the first run, false from the close box in the second.
    EXPECT_EQ(client.closes(), (std::vector<bool>{true, false}));
    EXPECT_EQ(client.calls().back().thread, second.thread);
    EXPECT_TRUE(windowsNamed(title).empty());
}

TEST_F(WebClientFixture, PageCloseRequestLeavesEmptyWindowOpen) {
    // The delay lets the page finish loading first, so its location is reported before its close
    // request.
    world().route("/closer", htmlPage("<script>onload = function () { setTimeout(function () { "
                                      "window.close(); }, 200); };</script>"));
    // One page before it in the history: the request must still get through.
    world().route("/hop", htmlPage("<script>onload = function () { setTimeout(function () { "
                                   "location.href = '/closer'; }, 300); };</script>"));
    const std::string title = "WebClient Closer";
    RecordingClient client(title, world().url("/hop"));
    client.open();
    // The page's request is reported as a close that is not normal, although the window and its
    // thread live on.
    ASSERT_TRUE(eventually([&] { return client.closes().size() == 1; }));
    EXPECT_EQ(client.closes(), std::vector<bool>{false});
    // Here the order is fixed, since the second page is reached only through the first, so a plain
    // list is compared.
    EXPECT_EQ(client.locations(),
              (std::vector<std::string>{world().url("/hop"), world().url("/closer")}));
    EXPECT_EQ(client.calls().back().kind, Call::Close);
    EXPECT_TRUE(client.running());

    const auto ids = windowsNamed(title);
    ASSERT_EQ(ids.size(), 1u);
    pressCloseBox(ids[0]);
    ASSERT_TRUE(eventually([&] { return !client.running(); }));
    // The close box gives a second report of its own; the page's earlier request does not use it
    // up.
    EXPECT_EQ(client.closes(), (std::vector<bool>{false, false}));
}

TEST_F(WebClientFixture, TrustsTestCaOnlyThroughCaFileAndOnlyForTheNamedHost) {
    // A plain page whose frames are served with certificates of the test CA: one for this
    // host, one that names another host.
    world().route("/mixed", htmlPage("<iframe src='{base}/trusted'></iframe>"
                                     "<iframe src='{other_host_base}/trusted'></iframe>"));
    world().route("/trusted", htmlPage("t"));
    const std::string page = world().httpBase() + "/mixed";
    const std::string frame = world().url("/trusted");
    const std::string otherHostFrame = world().otherHostBase() + "/trusted";

    test::TempDir dir("endpoints");
    json endpoints = json::parse(test::readFile(world().endpointsFile()));
    // The copy differs from the real endpoints only in this entry, so a different outcome in the
    // second case can only come from the missing CA file.
    endpoints.erase("ca_file");
    test::writeFile(dir.path() / "endpoints.json", endpoints.dump());

    struct Case {
        bool withCaFile;
        bool frameReported;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.withCaFile ? "with ca_file" : "without ca_file");
        if (c.withCaFile)
            world().useInThisProcess();
        else
            setenv("TARNHOLM_ENDPOINTS", (dir.path() / "endpoints.json").c_str(), 1);
        // The request log would otherwise still hold the first case's request for /trusted when
        // the second case expects none.
        world().clearRequests();
        RecordingClient client("WebClient Trust", page);
        // The page is reported after its frames are settled, so closing at that moment leaves a
        // complete list. A refused frame shows by its absence, with no need for a timed wait.
        client.afterLocation = [&](RecordingClient& self, const std::string& location) {
            if (location == page) self.close();
        };
        client.open();
        ASSERT_TRUE(eventually([&] { return !client.running(); }));
        const auto seen = client.locations();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), page);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), frame), c.frameReported ? 1 : 0);
        // Holds in both cases: even with the CA trusted, a certificate that names another host
        // does not match.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), otherHostFrame), 0);
        // The refused frame's request never left the engine.
        EXPECT_EQ(world().requestsTo("/trusted").size(), c.frameReported ? 1u : 0u);
    }
}

// Covers a program that does not exist and one that starts but fails at once. Either way the
// thread has to end by itself, since no window ever appears that could be closed.
TEST_F(WebClientFixture, WindowThatCannotBeBuiltEndsThreadSilently) {
    test::TempDir dir("program");
    for (const std::string& program :
         {(dir.path() / "missing").string(), std::string("/bin/false")}) {
        SCOPED_TRACE(program);
        WebClient::setProgramForTesting(program);
        RecordingClient client("WebClient Missing", world().url("/none"));
        client.open();
        ASSERT_TRUE(eventually([&] { return !client.running(); }));
        // Not even a close is reported, because no window was ever opened.
        EXPECT_TRUE(client.calls().empty());
    }
}
