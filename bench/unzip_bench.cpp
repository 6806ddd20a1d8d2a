// Unpacks one archive with the launcher's own unzip, for bench/unzip-bench.sh.
// Usage: bench_unzip_bench ARCHIVE DESTINATION   (native paths; the archive is deleted after)
#include <clocale>
#include <cstdio>
#include <exception>

#include "platform/Paths.h"
#include "ui/LoadingController.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_CTYPE, "C.UTF-8");
    try {
        tarnholm::LoadingController::unzipFile(tarnholm::paths::fromNative(argv[1]),
                                               tarnholm::paths::fromNative(argv[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unzip failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
