#pragma once
#include <string>

#include "BuiltIn.h"

namespace tarnholm::config {

// The launcher-wide values. They live below every subsystem so that each can read them; the
// application class Main exposes them under its own name (Main::localPath).
struct Launcher {
    // Windows path texts ("\" separators): the launcher directory and the executable itself.
    static std::string localPath;
    static std::string execution;
    static constexpr const char* LAUNCHER_NAME = "Tarnholm Launcher";
    static constexpr const char* LAUNCHER_VERSION = builtin::LAUNCHER_VERSION;
    // The launcher manifest's address (configurable for the local test world).
    static std::string LAUNCHER_UPDATE_URL();
};

}  // namespace tarnholm::config
