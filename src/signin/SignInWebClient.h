#pragma once
#include <string>

#include "signin/WebClient.h"

namespace tarnholm {

class MinecraftAuth;

// The sign-in window: watches the Microsoft account pages for the code redirect.
class SignInWebClient : public WebClient {
public:
    SignInWebClient(MinecraftAuth& auth, const std::string& title, const std::string& url);
    ~SignInWebClient() override;

protected:
    void onLocationChange(const LocationEvent& event) override;
    void onClose(const WindowEvent& event) override;

private:
    MinecraftAuth& auth;
};

}  // namespace tarnholm
