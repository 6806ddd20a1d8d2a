#pragma once
#include <string>

namespace tarnholm {

// A native window with an embedded web browser, run on a browser-window thread of its own.
class WebClient {
public:
    struct LocationEvent {
        std::string location;  // the address of the document that finished loading
    };
    struct WindowEvent {};

    WebClient(const std::string& title, const std::string& url);
    virtual ~WebClient();

    void open();
    void open(const std::string& url);
    // Browser-window thread only; returns once the window is destroyed.
    void close();

protected:
    virtual void onLocationChange(const LocationEvent& event) = 0;
    virtual void onClose(const WindowEvent& event) = 0;
    bool normalClose = false;
};

}  // namespace tarnholm
