#pragma once
#include <memory>
#include <optional>
#include <string>

namespace tarnholm {

// The sign-in service and the signed-in player's record.
class MinecraftAuth {
public:
    MinecraftAuth();

    static std::shared_ptr<MinecraftAuth> getInstance();
    static void setInstance(std::shared_ptr<MinecraftAuth> auth);

    void authenticate();
    void showLogin();

    std::optional<std::string> getPlayerName() const;
    std::optional<std::string> getUuid() const;
    std::optional<std::string> getAccessToken() const;
    std::string getXuid() const;
};

}  // namespace tarnholm
