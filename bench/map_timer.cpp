// Start-up timer: starts a program and reports the time from its start to the X server's
// MapNotify of its window with the given title, and its resident memory one second later.
// Usage: bench_map_timer TITLE PROGRAM [ARGS...]   prints "milliseconds rss_kb"
// Listening on the root window's structure events sees the map as the server makes it, with
// no polling between.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Lets unique_ptr release xcb replies and events, which the library allocates with malloc and
// leaves to the caller to free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The 0 (only_if_exists) makes the server create a missing atom, so XCB_ATOM_NONE comes back only
// when the request itself fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : XCB_ATOM_NONE;
}

// Asks for the UTF-8 title first and falls back to WM_NAME when that is absent, empty or of
// another type. The length 1024 counts 32-bit units, so up to 4096 bytes are read.
std::string title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netName, xcb_atom_t utf8) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, netName, utf8, 0, 1024), nullptr));
    if (!r || xcb_get_property_value_length(r.get()) == 0)
        r.reset(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024), nullptr));
    if (!r) return {};
    // The value carries no terminating zero, hence the explicit length.
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

// Returns -1 when the process is gone or its status has no VmRSS line. atol skips the padding
// after the colon and stops before the unit.
long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string wanted = argv[1];
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Selected before the program starts, so that its first map cannot be missed; the atom replies
    // below also prove that the server has handled this request.
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    xcb_flush(c);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // argv + 2 gives the program its own path as argv[0], and the list ends with main's own null
    // pointer. PATH is not searched.
    if (posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::perror("posix_spawn");
        return 2;
    }
    // Holds microseconds; -1 means that no matching window was seen.
    long long ms = -1;
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const Reply<xcb_generic_event_t> event(e);
        // The top bit marks events sent by another client and is masked off before the comparison.
        if ((e->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
        // Taken before the title is fetched, so that this round trip is not counted.
        const auto now = std::chrono::steady_clock::now();
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (title(c, map->window, netName, utf8) != wanted) continue;
        ms = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
        break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rss = residentKb(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    if (ms < 0) return 1;
    // 12345 microseconds print as 12.3.
    std::printf("%.1f %ld\n", static_cast<double>(ms) / 1000.0, rss);
    return 0;
}
