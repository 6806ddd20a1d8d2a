#pragma once
#include <string>

namespace tarnholm {

// One start of the game client. Construction does all the preparation and throws
// TarnholmError when it fails (the two fatal messages are shown by the object itself first).
class GameLauncher {
public:
    GameLauncher(const std::string& javaPath, const std::string& minecraftJar,
                 const std::string& gameDir, const std::string& assetsDir,
                 const std::string& librariesDir, const std::string& xms, const std::string& xmx,
                 const std::string& username, const std::string& uuid, const std::string& token,
                 const std::string& xuid);
    // True once the game process exists.
    bool start();
};

}  // namespace tarnholm
