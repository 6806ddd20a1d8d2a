/*
 * Supplies the service addresses in force, starting from the compiled-in values and laying the
 * members of an optional JSON file over them. The result is cached together with the file name it
 * came from, and callers receive copies.
 */
#include "config/Config.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "BuiltIn.h"
#include "platform/Platform.h"
#include "util/Json.h"

namespace tarnholm::config {

namespace {
Endpoints builtIn() {
    Endpoints e;
    e.launcherManifestUrl =
        std::string("https://") + builtin::DISTRIBUTION_HOST + "/tarnholm/launcher.json";
    e.accountHost = builtin::ACCOUNT_HOST;
    e.xboxUserHost = builtin::XBOX_USER_HOST;
    e.relyingPartyHost = builtin::RELYING_PARTY_HOST;
    e.xstsHost = builtin::XSTS_HOST;
    e.gameServicesHost = builtin::GAME_SERVICES_HOST;
    e.oauthClientId = builtin::OAUTH_CLIENT_ID;
    e.statusHost = builtin::STATUS_HOST;
    return e;
}

// Falls back to the complete built-in set when the file is unnamed, unreadable or not parseable.
Endpoints load(const std::optional<std::string>& file) {
    Endpoints e = builtIn();
    if (!file || file->empty()) return e;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return e;
    std::stringstream ss;
    ss << in.rdbuf();
    json::Json j;
    try {
        j = json::parseObject(ss.str());
    } catch (const std::exception&) {
        return e;
    }
    // A missing or non-string member leaves the built-in value; an empty string does replace it.
    auto take = [&](const char* key, std::string& field) {
        if (auto it = j.find(key); it != j.end() && it->is_string()) field = it->get<std::string>();
    };
    take("launcher_manifest_url", e.launcherManifestUrl);
    take("account_host", e.accountHost);
    take("xbox_user_host", e.xboxUserHost);
    take("relying_party_host", e.relyingPartyHost);
    take("xsts_host", e.xstsHost);
    take("game_services_host", e.gameServicesHost);
    take("oauth_client_id", e.oauthClientId);
    take("status_host", e.statusHost);
    if (auto it = j.find("ca_file"); it != j.end() && it->is_string())
        e.caFile = it->get<std::string>();
    return e;
}
}  // namespace

Endpoints endpoints() {
    static std::mutex mutex;
    static std::optional<std::string> loadedFrom;
    static Endpoints current = builtIn();
    static bool loaded = false;
    const auto file = platform::getEnv("TARNHOLM_ENDPOINTS");
    // Guards the cache, including the copy made for the return value.
    std::lock_guard lock(mutex);
    if (!loaded || file != loadedFrom) {
        current = load(file);
        loadedFrom = file;
        loaded = true;
    }
    return current;
}

}  // namespace tarnholm::config
