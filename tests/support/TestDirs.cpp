/*
 * Gives tests a private folder and whole-file reading and writing in binary, so bytes pass
 * unchanged.
 */
#include "support/TestDirs.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/Paths.h"

namespace tarnholm::test {

TempDir::TempDir(const std::string& nameHint) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // Process id, counter and random number keep names apart between and within runs.
    const std::string name = "tarnholm-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(rd() % 100000) + "-" +
                             nameHint;
    // Going through u8string makes the hint count as UTF-8, whatever the locale.
    path_ = std::filesystem::temp_directory_path() /
            std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::filesystem::create_directories(path_);
}

// A test may have taken rights away, which would stop the removal. Each folder gets them back
// before increment steps into it. Errors go to ec because a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::windows() const {
    return paths::fromNative(paths::nativeText(path_));
}

// A file that can't be opened reads as empty text.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders and replaces old content.
void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace tarnholm::test
