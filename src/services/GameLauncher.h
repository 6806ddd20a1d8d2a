#pragma once
#include <optional>
#include <string>
#include <vector>

#include "util/Json.h"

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

    bool verifyFolderFileSetup() const;
    // "windows" or "unknown".
    std::string getOSType() const;
    std::string getClasspath(const json::Json& libraries) const;
    void addJvmArguments(const json::Json& jvm);
    void addHeader();
    void addCommands(const std::vector<std::string>& texts);
    void addGameArguments(const json::Json& game);
    std::string replace(const std::string& text) const;
    // n characters of the game client identifier's alphabet.
    static std::string getAlphaNumericString(int n);

    // What start() hands to the platform: program first, then its arguments, as native texts.
    const std::vector<std::string>& command() const { return processBuilder.command; }
    // The working directory of the game, as a native path text.
    std::string workingDirectory() const;
    bool isReady() const { return ready; }
    const std::string& clientId() const { return cliendId; }
    const std::string& classpathText() const { return classpath; }

private:
    void initialize();

    struct ProcessDescription {
        std::vector<std::string> command;
        std::string directory;  // Windows path text
    };

    ProcessDescription processBuilder;
    std::string os;
    std::string os_version;
    std::string xms;
    std::string xmx;
    std::string jarPath;
    std::string launchJar;
    std::string launchJson;
    std::string gameDir;
    std::string homeDir;
    std::string nativeDir;
    std::string librariesDir;
    std::string assetsDir;
    std::string assetIndex;
    std::string primaryJar;
    std::optional<std::string> versionName;
    std::string classpath;
    std::string username;
    std::string uuid;
    std::string token;
    std::string xuid;
    std::string cliendId;
    std::string mainClass;
    bool ready = false;
};

}  // namespace tarnholm
