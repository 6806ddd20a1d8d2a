/*
 * Runs the Python test server as a child process and talks to it through files in a temporary
 * folder. The scenario is kept in memory and written out whole after each change made through
 * setScenario, route or serveFolder; the server's addresses and its request log are read back from
 * the same folder. A change made through the scenario() reference reaches the file only with the
 * next such write.
 */
#include "support/World.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnholm::test {

World::World() : dir_("world") {
    // The scenario file must exist before the server starts.
    write();
    const std::string script = std::string(TARNHOLM_SOURCE_DIR) + "/tools/world/world.py";
    const std::string folder = dir_.native();
    std::vector<std::string> args = {"python3", script, "--dir", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the test world");
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto endpoints = dir_.path() / "endpoints.json";
    // The appearance of endpoints.json is the sign that the server is up. Checking the child in
    // the same loop makes an early exit fail at once instead of after 30 seconds.
    while (!std::filesystem::exists(endpoints)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("test world did not start");
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("test world ended");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto j = nlohmann::json::parse(readFile(endpoints));
    base_ = j.at("base").get<std::string>();
    httpBase_ = j.at("http_base").get<std::string>();
    otherHostBase_ = j.at("other_host_base").get<std::string>();
}

World::~World() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string World::endpointsFile() const {
    return (dir_.path() / "endpoints.json").string();
}
std::string World::caFile() const {
    return (dir_.path() / "ca.pem").string();
}

void World::useInThisProcess() const {
    setenv("TARNHOLM_ENDPOINTS", endpointsFile().c_str(), 1);
}

// Renaming over the old file means a reader gets the old scenario or the new one, not half of one.
void World::write() {
    const auto tmp = dir_.path() / "scenario.json.tmp";
    writeFile(tmp, scenario_.dump());
    std::filesystem::rename(tmp, dir_.path() / "scenario.json");
}

void World::setScenario(const nlohmann::json& scenario) {
    scenario_ = scenario;
    write();
}

// Replaces the answer for this key and keeps the others; "routes" is created on first use.
void World::route(const std::string& key, const nlohmann::json& answer) {
    scenario_["routes"][key] = answer;
    write();
}

void World::serveFolder(const std::string& prefix, const std::filesystem::path& folder) {
    scenario_["static"][prefix] = folder.string();
    write();
}

// Reads the log afresh on each call. No log yet gives an empty list, since readFile returns empty
// text, and an unfinished last line is picked up by a later call.
std::vector<nlohmann::json> World::requests() const {
    std::vector<nlohmann::json> out;
    const std::string all = readFile(dir_.path() / "requests.jsonl");
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written
        out.push_back(nlohmann::json::parse(all.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::vector<nlohmann::json> World::requestsTo(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests())
        if (r["path"] == path) out.push_back(r);
    return out;
}

// The error code is ignored because having no log yet is fine.
void World::clearRequests() {
    std::error_code ec;
    std::filesystem::remove(dir_.path() / "requests.jsonl", ec);
}

World& sharedWorld() {
    // Never destroyed: detached launcher threads may still talk to it while the program ends.
    static World* world = [] {
        auto* w = new World();
        w->useInThisProcess();
        return w;
    }();
    return *world;
}

}  // namespace tarnholm::test
