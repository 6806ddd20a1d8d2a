#pragma once
#include <memory>
#include <optional>
#include <string>

#include "util/Json.h"

namespace tarnholm {

// The game manifest, fetched once per start-up sequence.
class VersionControl {
public:
    // uri: the manifest's address, already checked as an address. Throws TarnholmError on any
    // failure of load().
    explicit VersionControl(const std::string& uri);

    static std::shared_ptr<VersionControl> getInstance();
    static void setInstance(std::shared_ptr<VersionControl> manifest);

    void load();
    // The member's text; "" when absent.
    std::string getValue(const std::string& key) const;
    // The document itself, shared with the synchronisation rather than copied.
    std::shared_ptr<const json::Json> getJson() const;

private:
    static std::shared_ptr<VersionControl> instance;
    std::string uri;
    std::shared_ptr<const json::Json> json;  // null until load() succeeds
};

}  // namespace tarnholm
