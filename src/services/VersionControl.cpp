/*
 * Fetches the game manifest once and keeps it as a shared, read-only JSON document. The
 * constructor loads at once, so an object that exists holds a manifest; setInstance then publishes
 * it and getInstance hands out shared ownership under one mutex.
 */
#include "services/VersionControl.h"

#include <mutex>

#include "net/Http.h"
#include "util/Error.h"
#include "util/Text.h"

namespace tarnholm {

namespace {
std::mutex instanceMutex;
}  // namespace

std::shared_ptr<VersionControl> VersionControl::instance;

VersionControl::VersionControl(const std::string& address) : uri(address) {
    load();
}

std::shared_ptr<VersionControl> VersionControl::getInstance() {
    std::lock_guard lock(instanceMutex);
    return instance;
}

void VersionControl::setInstance(std::shared_ptr<VersionControl> manifest) {
    std::lock_guard lock(instanceMutex);
    instance = std::move(manifest);
}

void VersionControl::load() {
    try {
        // Any status will do: only the body has to be a JSON object.
        const net::Response answer = net::get(uri);
        // Assigned only after parsing succeeds, so a failed reload keeps the earlier document.
        json = std::make_shared<const json::Json>(
            json::parseObject(text::decodeUtf8Lossy(answer.body)));
    } catch (const std::exception&) {
        rethrowAs("cannot load the game manifest from " + uri);
    }
}

std::string VersionControl::getValue(const std::string& key) const {
    if (!json) return "";
    return json::textOrNone(*json, key).value_or("");
}

std::shared_ptr<const json::Json> VersionControl::getJson() const {
    // Callers get an empty object rather than null, so they can dereference the result unchecked.
    static const auto empty = std::make_shared<const json::Json>(json::Json::object());
    return json ? json : empty;
}

}  // namespace tarnholm
