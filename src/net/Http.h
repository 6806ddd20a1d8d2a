#pragma once
// Web requests and URL-to-file downloads on libcurl: no cookies, only http and https, TLS always
// verified (the system's trust anchors plus the "ca_file" of the endpoints configuration).
//
// Every call waits for its answer as long as it takes: there is no limit on the whole transfer,
// none on a slow or silent answer, and none on the name look-up, the TCP connection and the TLS
// handshake beyond the largest one that libcurl accepts for that phase (it always bounds it, by
// 300 seconds unless told otherwise): 2,147,483 seconds, some 24 days.
//
// request() and download() make a new client for each call, and its connection ends with it.
// A DownloadSession keeps one connection alive from one download to the next.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnholm::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    long status = 0;
    Headers headers;   // of the answer, in the order received
    std::string body;  // raw bytes
    // The first header of that name, ignoring letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// One synchronous request; redirects are not followed (a 3xx is an answer like any other).
// The status is not tested here. Throws TarnholmError when no answer arrives (bad address,
// scheme other than http/https, connection, TLS or transfer failure).
Response request(const std::string& method, const std::string& url, const Headers& headers = {},
                 const std::optional<std::string>& body = std::nullopt);
inline Response get(const std::string& url) {
    return request("GET", url);
}

struct DownloadOptions {
    // Refuse an address, or a redirect, that is not https.
    bool httpsOnly = false;
};

// Opens url as a stream and copies it into target. Redirects are followed while they keep the
// scheme; one that changes it is not followed and its own body is what arrives. An answer of
// 400 or above fails. The target is created (or emptied) only once the address has answered
// with the content to keep, so a failure before that leaves an existing file untouched.
// Throws TarnholmError on failure.
void download(const std::string& url, const std::filesystem::path& target,
              const DownloadOptions& options = {});

struct Client;  // one libcurl handle with its settings

// Downloads one after another over one kept-alive connection, as download() does each. At most
// one connection is open at a time; one that the server has closed is replaced on the next call.
// A request that a kept connection loses before any byte of its answer arrives is sent again by
// libcurl on a new connection within the same call: to the caller it is one download. One thread
// at a time.
class DownloadSession {
public:
    DownloadSession();
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    void download(const std::string& url, const std::filesystem::path& target,
                  const DownloadOptions& options = {});

private:
    std::unique_ptr<Client> client_;  // made by the first download
};

// True when text is an absolute URI that the HTTP layer can parse.
bool isValidUri(const std::string& text);

// The scheme of a URL in lower case ("https"), or empty when it has none.
std::string schemeOf(const std::string& url);

}  // namespace tarnholm::net
