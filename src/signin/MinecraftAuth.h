#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "util/Json.h"

namespace tarnholm {

class DataFile;
class SignInWebClient;

// The sign-in service and the signed-in player's record. Held by a shared_ptr: its threads share
// it.
class MinecraftAuth : public std::enable_shared_from_this<MinecraftAuth> {
public:
    // onSignedIn runs on the user-interface thread after each successful sign-in.
    // Throws TarnholmError when no settings store has been registered.
    explicit MinecraftAuth(std::function<void()> onSignedIn = {});
    ~MinecraftAuth();
    MinecraftAuth(const MinecraftAuth&) = delete;
    MinecraftAuth& operator=(const MinecraftAuth&) = delete;

    static std::shared_ptr<MinecraftAuth> getInstance();
    static void setInstance(std::shared_ptr<MinecraftAuth> auth);

    // Starts the sign-in on a thread of its own and returns at once.
    void authenticate();
    // Clears the record and opens the sign-in window on a new thread; returns at once.
    void showLogin();

    std::optional<std::string> getPlayerName() const;
    std::optional<std::string> getUuid() const;
    std::optional<std::string> getAccessToken() const;
    std::string getXuid() const;

    using FormFields = std::vector<std::pair<std::string, std::string>>;
    // application/x-www-form-urlencoded, fields in the given order.
    static std::string ofFormData(const FormFields& fields);
    // Compact JSON text of an object (nested objects, arrays of texts, texts).
    static std::string ofJSONData(const json::Json& data);

    // Tests put a recorder here: showLogin then calls it instead of opening the sign-in window.
    static void setLoginHookForTesting(std::function<void()> hook);
    // Tests put a thrower here: the constructor calls it first, so the service cannot be made.
    static void setConstructionHookForTesting(std::function<void()> hook);

protected:
    // The chain; each step runs the next one itself and returns when the rest has run.
    void acquireAccessToken(const std::string& code);
    void acquireXBLToken(const std::string& token);
    void acquireXsts(const std::string& token);
    void acquireMinecraftToken(const std::string& userHash, const std::string& xstsToken);
    bool getMcProfile(const std::string& token);

private:
    friend class SignInWebClient;
    MinecraftAuth(const config::Endpoints& hosts, std::function<void()> onSignedIn);

    // The code-exchange thread for a code redirect address.
    void startCodeExchange(const std::string& address);
    void exchangeCode(const std::string& address);
    // Runs fn on a new thread that keeps this service alive while it runs.
    void startOwnThread(std::function<void()> fn);

    static std::shared_ptr<MinecraftAuth> instance;

    const std::string loginUrl;
    const std::string redirectUrlPrefix;
    const std::string deniedUrl;
    const std::string authTokenUrl;
    const std::string xblAuthUrl;
    const std::string xstsAuthUrl;
    const std::string mcLoginUrl;
    const std::string mcProfileUrl;
    std::shared_ptr<DataFile> dataFile;

protected:
    // What XSTS accepted; tests read it.
    std::optional<std::string> xblToken;
    std::optional<std::string> uhs;

private:
    std::optional<std::string> playerName;
    std::optional<std::string> uuid;
    std::optional<std::string> accessToken;
    std::string xuid;
    // The hosts and client identifier that the request bodies carry.
    const config::Endpoints hosts;
    const std::function<void()> onSignedIn;
    // Last, so that it goes first: its window thread calls into this service until it is
    // joined.
    std::unique_ptr<SignInWebClient> webClient;
};

}  // namespace tarnholm
