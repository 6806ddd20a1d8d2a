// One synchronisation run over a launcher directory, for bench/sync-bench.py.
//   bench_sync_bench LAUNCHER_DIR MANIFEST_JSON
// Prints "<result> <seconds> <peak RSS in kB> <RSS before the run in kB>"; result is "success",
// an error tag, or "stopped". Exit status 0 only on success.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/Paths.h"
#include "services/Updater.h"
#include "util/Json.h"

namespace {

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class BenchUpdater : public tarnholm::Updater {
public:
    using Updater::Updater;
    void start() { init(); }
    void onError(const std::exception&, const std::string& tag) override {
        std::lock_guard lock(m);
        if (result.empty()) result = tag;
    }
    void onProgress() override {}
    void onSuccess() override {
        std::lock_guard lock(m);
        if (result.empty()) result = "success";
    }
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ended; });
    }
    std::string outcome() {
        std::lock_guard lock(m);
        return result.empty() ? "stopped" : result;
    }

protected:
    void runEnded() override {
        std::lock_guard lock(m);
        ended = true;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::string result;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LAUNCHER_DIR MANIFEST_JSON\n", argv[0]);
        return 2;
    }
    // As in the launcher, the manifest's text is gone once it is parsed.
    std::shared_ptr<const tarnholm::json::Json> manifest;
    {
        std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
        std::string text(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        manifest = std::make_shared<const tarnholm::json::Json>(tarnholm::json::parseObject(text));
    }
    BenchUpdater updater(tarnholm::paths::fromNative(argv[1]), manifest);
    updater.start();
    const long before = peakRssKb();
    const auto t0 = std::chrono::steady_clock::now();
    updater.verifyFiles(false);
    updater.wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string outcome = updater.outcome();
    std::printf("%s %.3f %ld %ld\n", outcome.c_str(), seconds, peakRssKb(), before);
    std::fflush(stdout);
    // The launcher ends its process without taking the manifest and the file maps apart either.
    std::_Exit(outcome == "success" ? 0 : 1);
}
