#include "net/Http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <fstream>
#include <memory>
#include <mutex>

#include "config/Config.h"
#include "net/TrustAnchors.h"
#include "util/Error.h"
#include "util/Owned.h"
#include "util/Text.h"

namespace tarnholm::net {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlPtr = util::Owned<CURL, curl_easy_cleanup>;
using SlistPtr = util::Owned<curl_slist, curl_slist_free_all>;
using UrlPtr = util::Owned<CURLU, curl_url_cleanup>;
using StorePtr = util::Owned<X509_STORE, X509_STORE_free>;

// libcurl would read and parse the system's whole trust-anchor bundle again for every handle,
// which costs more than the transfer of a small file. The store is built once per set of
// anchors (the system's, plus the configured "ca_file") and shared by every handle.
X509_STORE* sharedTrustStore(const std::string& extraFile) {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, StorePtr>> stores;
    std::lock_guard lock(mutex);
    for (auto& [file, store] : stores)
        if (file == extraFile) return store.get();
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    // The same anchors that libcurl itself would load.
    {
        CurlPtr probe(curl_easy_init());
        char* caInfo = nullptr;
        char* caPath = nullptr;
        if (probe) {
            curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &caInfo);
            curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &caPath);
        }
        // A hashed folder is looked up per issuer when a chain needs it; the bundle file would
        // be parsed whole, some 140 certificates, several megabytes resident.
        bool loaded = caPath != nullptr && X509_STORE_load_path(store.get(), caPath) == 1;
        if (!loaded && caInfo != nullptr) loaded = X509_STORE_load_file(store.get(), caInfo) == 1;
        if (!loaded) X509_STORE_set_default_paths(store.get());
    }
    if (!extraFile.empty() && addTrustAnchors(store.get(), extraFile) == 0) return nullptr;
    stores.emplace_back(extraFile, std::move(store));
    return stores.back().second.get();
}

CURLcode useSharedTrustStore(CURL*, void* sslctx, void* userdata) {
    X509_STORE* store = sharedTrustStore(*static_cast<const std::string*>(userdata));
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), store);
    return CURLE_OK;
}

}  // namespace

struct Client {
    CurlPtr curl;
    std::string caFile;  // must outlive the transfer: the TLS callback reads it
    char error[CURL_ERROR_SIZE] = {};
};

namespace {

// libcurl bounds the connection phase (name look-up, TCP and TLS handshakes) always, by 300
// seconds when it is not told otherwise; this is the largest bound that it accepts in seconds.
constexpr long LONGEST_CONNECT_WAIT = INT_MAX / 1000;

std::unique_ptr<Client> makeClient() {
    globalInit();
    auto h = std::make_unique<Client>();
    h->curl.reset(curl_easy_init());
    if (!h->curl) throw TarnholmError("cannot make an HTTP handle");
    CURL* c = h->curl.get();
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, LONGEST_CONNECT_WAIT) != CURLE_OK)
        throw TarnholmError("cannot lift the connection time-out");
    // One connection at a time, also when a redirect leads to another server.
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h->error);
    // Answers are read as sent; a compressed body would otherwise arrive as its compressed bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
    if (auto ca = config::endpoints().caFile) h->caFile = *ca;
    // The anchors come from the shared store alone; nothing is loaded per handle.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, useSharedTrustStore);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &h->caFile);
    return h;
}

// Collects the headers of the last answer only (a 100 Continue or a proxy answer starts anew).
struct HeaderSink {
    Headers headers;
    long status = 0;
    bool complete = false;  // the blank line after the headers was seen
    void line(std::string_view raw) {
        std::string l = text::trim(std::string(raw));
        if (l.rfind("HTTP/", 0) == 0) {
            headers.clear();
            complete = false;
            const size_t sp = l.find(' ');
            status = sp == std::string::npos ? 0 : std::strtol(l.c_str() + sp + 1, nullptr, 10);
            return;
        }
        if (l.empty()) {
            complete = true;
            return;
        }
        const size_t colon = l.find(':');
        if (colon == std::string::npos) return;
        headers.emplace_back(text::trim(l.substr(0, colon)), text::trim(l.substr(colon + 1)));
    }
};

size_t headerCallback(char* data, size_t size, size_t n, void* user) {
    static_cast<HeaderSink*>(user)->line(std::string_view(data, size * n));
    return size * n;
}

size_t bodyToString(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

[[noreturn]] void fail(const Client& h, CURLcode rc) {
    std::string what = std::string("request failed: ") + curl_easy_strerror(rc);
    if (h.error[0] != '\0') what += std::string(" (") + h.error + ")";
    throw TarnholmError(what);
}

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (text::toLowerAscii(k) == text::toLowerAscii(name)) return v;
    return std::nullopt;
}

// Resolves a Location header against the address that gave it.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
    UrlPtr u(curl_url());
    if (!u) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string result(out);
    curl_free(out);
    return result;
}

bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    return findHeader(headers, name);
}

std::string schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    for (size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return "";
    }
    return text::toLowerAscii(url.substr(0, colon));
}

bool isValidUri(const std::string& textUri) {
    if (schemeOf(textUri).empty()) return false;
    UrlPtr u(curl_url());
    if (!u) return false;
    return curl_url_set(u.get(), CURLUPART_URL, textUri.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
           CURLUE_OK;
}

Response request(const std::string& method, const std::string& url, const Headers& headers,
                 const std::optional<std::string>& body) {
    auto h = makeClient();
    CURL* c = h->curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    SlistPtr list;
    for (const auto& [k, v] : headers) {
        const std::string line = v.empty() ? k + ";" : k + ": " + v;
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) throw TarnholmError("cannot build request headers");
        list.release();
        list.reset(next);
    }
    // libcurl adds "Expect: 100-continue" to larger bodies; the services never asked for it.
    if (body) {
        curl_slist* next = curl_slist_append(list.get(), "Expect:");
        if (next != nullptr) {
            list.release();
            list.reset(next);
        }
    }
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    }
    HeaderSink sink;
    Response response;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, bodyToString);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) fail(*h, rc);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = std::move(sink.headers);
    return response;
}

namespace {

// One answer of a download: once its headers are in, it is a redirect to follow, the content to
// keep, or a failure. The target is opened only by the first byte to keep.
struct Hop {
    Hop(const std::string& url, const std::string& scheme, bool httpsOnly,
        const std::filesystem::path& target)
        : url(url), scheme(scheme), httpsOnly(httpsOnly), target(target) {}

    const std::string& url;
    const std::string& scheme;  // of the first address; a redirect must keep it
    bool httpsOnly;
    const std::filesystem::path& target;

    HeaderSink sink;
    bool decided = false;
    bool keep = false;        // this answer's body is the content
    bool leftScheme = false;  // a redirect away from https that httpsOnly refuses
    std::string next;         // the redirect to follow
    std::ofstream out;
    bool opened = false;
    bool writeFailed = false;

    bool openTarget() {
        out.open(target, std::ios::binary | std::ios::trunc);
        opened = static_cast<bool>(out);
        return opened;
    }

    void decide() {
        decided = true;
        const long status = sink.status;
        if (isFollowedRedirect(status)) {
            const auto resolved = redirectTarget();
            if (resolved && schemeOf(*resolved) == scheme) {
                next = *resolved;
                return;
            }
            if (resolved && httpsOnly) {
                leftScheme = true;
                return;
            }
        }
        keep = status < 400;
    }

    std::optional<std::string> redirectTarget() const {
        const auto location = findHeader(sink.headers, "Location");
        return location ? resolve(url, *location) : std::nullopt;
    }
};

size_t hopHeader(char* data, size_t size, size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    hop->sink.line(std::string_view(data, size * n));
    const bool interim = hop->sink.status >= 100 && hop->sink.status < 200;
    if (hop->sink.complete && !hop->decided && !interim) hop->decide();
    return size * n;
}

size_t hopBody(char* data, size_t size, size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    if (!hop->keep) return size * n;  // a redirect's own body, or an error page
    if (!hop->opened && !hop->openTarget()) {
        hop->writeFailed = true;
        return 0;
    }
    hop->out.write(data, static_cast<std::streamsize>(size * n));
    if (!hop->out) {
        hop->writeFailed = true;
        return 0;
    }
    return size * n;
}

// One request of a download over the client's connection, kept alive or new.
void perform(Client& client, Hop& hop) {
    CURL* c = client.curl.get();
    client.error[0] = '\0';
    curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, hopHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, hopBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    const CURLcode rc = curl_easy_perform(c);
    if (hop.writeFailed) throw TarnholmError("cannot write the downloaded file");
    if (rc != CURLE_OK) fail(client, rc);
    if (hop.leftScheme) throw TarnholmError("a redirect left https");
}

// The kept answer ends the download: it must be a success, and an empty body still makes the file.
void finish(Hop& hop) {
    if (hop.sink.status >= 400)
        throw TarnholmError("answer status " + std::to_string(hop.sink.status));
    if (!hop.opened && !hop.openTarget()) throw TarnholmError("cannot write the downloaded file");
    hop.out.close();
    if (!hop.out) throw TarnholmError("cannot write the downloaded file");
}

constexpr int MAX_REDIRECTS = 20;

}  // namespace

DownloadSession::DownloadSession() = default;
DownloadSession::~DownloadSession() = default;

void DownloadSession::download(const std::string& url, const std::filesystem::path& target,
                               const DownloadOptions& options) {
    const std::string scheme = schemeOf(url);
    if (scheme != "http" && scheme != "https") throw TarnholmError("not an http or https address");
    if (options.httpsOnly && scheme != "https") throw TarnholmError("not an https address");
    if (!client_) client_ = makeClient();

    std::string current = url;
    for (int redirects = 0; redirects <= MAX_REDIRECTS; ++redirects) {
        Hop hop(current, scheme, options.httpsOnly, target);
        perform(*client_, hop);
        if (hop.next.empty()) {
            finish(hop);
            return;
        }
        current = std::move(hop.next);
    }
    throw TarnholmError("too many redirects");
}

void download(const std::string& url, const std::filesystem::path& target,
              const DownloadOptions& options) {
    DownloadSession session;
    session.download(url, target, options);
}

}  // namespace tarnholm::net
