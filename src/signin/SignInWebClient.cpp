/*
 * Reacts to the sign-in window: the redirect address closes it and starts the code exchange, while
 * a denial or the user closing it exits the launcher.
 */
#include "signin/SignInWebClient.h"

#include "platform/Ui.h"
#include "signin/MinecraftAuth.h"

namespace tarnholm {

SignInWebClient::SignInWebClient(MinecraftAuth& auth, const std::string& title,
                                 const std::string& url)
    : WebClient(title, url), auth(auth) {}

SignInWebClient::~SignInWebClient() {
    // Ends the window thread while this class's overrides still exist; the base destructor would
    // be too late.
    stop();
}

void SignInWebClient::onLocationChange(const LocationEvent& event) {
    const std::string& address = event.location;
    if (address.compare(0, auth.redirectUrlPrefix.size(), auth.redirectUrlPrefix) == 0) {
        // The window must be gone before the first request of the chain leaves.
        close();
        auth.startCodeExchange(address);
        return;
    }
    if (address.compare(0, auth.deniedUrl.size(), auth.deniedUrl) == 0) platform::exitLauncher();
}

void SignInWebClient::onClose(const WindowEvent&) {
    // close() sets this flag before it calls back here.
    if (normalClose) return;
    platform::exitLauncher();
}

}  // namespace tarnholm
