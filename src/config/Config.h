#pragma once
#include <optional>
#include <string>

namespace tarnholm::config {

// The launcher's built-in service addresses. TARNHOLM_ENDPOINTS names a JSON file whose members
// replace them (tests and the demo point the launcher at the local test world so).
struct Endpoints {
    std::string launcherManifestUrl;
    std::string accountHost;
    std::string xboxUserHost;
    std::string relyingPartyHost;
    std::string xstsHost;
    std::string gameServicesHost;
    std::string oauthClientId;
    std::string statusHost;
    std::optional<std::string> caFile;  // PEM trust anchors added to the system's
};

// The values in force; re-read when TARNHOLM_ENDPOINTS names another file.
Endpoints endpoints();

}  // namespace tarnholm::config
