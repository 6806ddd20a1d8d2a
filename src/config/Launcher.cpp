/*
 * Defines the shared path texts, empty until assigned, and looks up the manifest address afresh on
 * each call.
 */
#include "config/Launcher.h"

#include "config/Config.h"

namespace tarnholm::config {

std::string Launcher::localPath;
std::string Launcher::execution;

std::string Launcher::LAUNCHER_UPDATE_URL() {
    return endpoints().launcherManifestUrl;
}

}  // namespace tarnholm::config
