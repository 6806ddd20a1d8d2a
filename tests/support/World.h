#pragma once
// The local test world (tools/world/world.py) from a test: one HTTPS server on 127.0.0.1 with a
// test CA, whose answers the test sets through the scenario and whose requests it reads back.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TestDirs.h"

namespace tarnholm::test {

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // https://127.0.0.1:PORT and the plain-HTTP twin.
    const std::string& base() const { return base_; }
    const std::string& httpBase() const { return httpBase_; }
    // The same server behind a certificate of the test CA that names another host.
    const std::string& otherHostBase() const { return otherHostBase_; }
    std::string url(const std::string& path) const { return base_ + path; }
    std::string endpointsFile() const;
    std::string caFile() const;
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Points this process's launcher code (TARNHOLM_ENDPOINTS) at the world.
    void useInThisProcess() const;

    // The whole scenario (see world.py); replaces the previous one at once.
    void setScenario(const nlohmann::json& scenario);
    nlohmann::json& scenario() { return scenario_; }
    // One route's answer, e.g. route("/tarnholm/launcher.json", {{"json", {...}}}).
    void route(const std::string& key, const nlohmann::json& answer);
    // Serves GET prefix<percent-encoded path> from folder.
    void serveFolder(const std::string& prefix, const std::filesystem::path& folder);

    // Every request so far, in arrival order, and a fresh start.
    std::vector<nlohmann::json> requests() const;
    std::vector<nlohmann::json> requestsTo(const std::string& path) const;
    void clearRequests();

private:
    void write();
    TempDir dir_;
    int pid_ = -1;
    std::string base_, httpBase_, otherHostBase_;
    nlohmann::json scenario_ = nlohmann::json::object();
};

// One world for the whole test program, already in use by this process's launcher code.
World& sharedWorld();

}  // namespace tarnholm::test
