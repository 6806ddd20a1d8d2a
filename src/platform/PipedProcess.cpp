// The OS-independent half of PipedProcess: splitting the program's output into lines.
#include "platform/Platform.h"

namespace tarnholm::platform {

std::optional<std::string> PipedProcess::readLine() {
    for (;;) {
        // One read may bring part of a line or several lines; the surplus stays in pending and is
        // served before reading again.
        const size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        char buffer[4096];
        const size_t n = readSome(buffer, sizeof buffer);
        if (n == 0) {
            if (pending.empty()) return std::nullopt;
            std::string last;
            // Output that ends without a line break still yields its last piece; the swap empties
            // pending for the next call.
            last.swap(pending);
            return last;
        }
        pending.append(buffer, n);
    }
}

}  // namespace tarnholm::platform
