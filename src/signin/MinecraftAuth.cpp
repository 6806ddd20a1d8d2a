/*
 * Signs a player in by trading one token for the next until it holds a game access token and a
 * profile. With a token stored, authenticate enters at acquireXsts; otherwise the sign-in window
 * yields a code, which passes through acquireAccessToken and acquireXBLToken to that same step.
 * The chain ends in acquireMinecraftToken and getMcProfile, each step calling the next on one
 * worker thread. Failed requests open a dialog, while a token refused by XSTS or a missing profile
 * empties the stored token and returns to showLogin.
 */
#include "signin/MinecraftAuth.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "net/Http.h"
#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/DialogController.h"
#include "signin/SignInWebClient.h"
#include "util/Error.h"
#include "util/Owned.h"
#include "util/Text.h"

namespace tarnholm {

namespace {

constexpr const char* CONNECTION_FAILED = "無法與驗證伺服器連接，請重試或聯繫管理員。";
constexpr const char* PROFILE_REFUSED = "無法找到正版信息。";

std::mutex hookMutex;
std::function<void()>& loginHook() {
    static std::function<void()> hook;
    return hook;
}
std::function<void()>& constructionHook() {
    static std::function<void()> hook;
    return hook;
}

// What a test hook holds at this moment.
std::function<void()> current(std::function<void()>& (*hook)()) {
    // The hook is copied under the lock and called after its release, so a hook may itself set
    // hooks without deadlock.
    std::lock_guard lock(hookMutex);
    return hook();
}

// The "charset" parameter of a Content-Type value, unquoted.
std::optional<std::string> charsetOf(const std::string& contentType) {
    // The media type before the first semicolon is skipped. For text/html; charset="GBK" the loop
    // sees one parameter, splits it at "=" and returns GBK.
    size_t pos = contentType.find(';');
    while (pos != std::string::npos) {
        const size_t next = contentType.find(';', pos + 1);
        const std::string param = text::trim(
            std::string_view(contentType)
                .substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        const size_t eq = param.find('=');
        if (eq != std::string::npos &&
            text::toLowerAscii(text::trim(param.substr(0, eq))) == "charset") {
            std::string value = text::trim(param.substr(eq + 1));
            // Two characters are required, so that a lone quote is not taken for both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        pos = next;
    }
    return std::nullopt;
}

// A character-set name as a server may give it. Anything else (iconv's "//" suffixes among
// them) is not a name and falls back to UTF-8.
bool isCharsetName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
                        c == '+';
        if (!ok) return false;
    }
    return true;
}

// Decodes bytes in charset; a byte that does not decode becomes U+FFFD. No value when the
// character set is not available.
std::optional<std::string> decodeWith(const std::string& charset, const std::string& bytes) {
    iconv_t opened = iconv_open("UTF-8", charset.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const util::Owned<void, iconv_close> converter(opened);
    iconv_t cd = converter.get();
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        // iconv can write output before it stops with an error, so that part is kept before the
        // result is examined. When the buffer was merely full, the next turn continues from the
        // advanced input pointer with an empty buffer.
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        out += "\xEF\xBF\xBD";
        if (errno == EINVAL) break;  // an incomplete sequence at the end
        // Steps over one bad byte and resets the conversion state. Without the step the loop would
        // meet the same byte for ever.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    // A call without input flushes what a stateful converter may still hold.
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    return out;
}

std::string decodeBody(const net::Response& answer) {
    const auto contentType = answer.header("Content-Type");
    const auto charset = contentType ? charsetOf(*contentType) : std::nullopt;
    // UTF-8 needs no iconv. A character set that iconv cannot open falls through to the same lossy
    // decoding, so it does not fail the request.
    if (charset && isCharsetName(*charset) && !text::equalsIgnoreCase(*charset, "UTF-8") &&
        !text::equalsIgnoreCase(*charset, "UTF8")) {
        if (auto decoded = decodeWith(*charset, answer.body)) return *decoded;
    }
    return text::decodeUtf8Lossy(answer.body);
}

// Sends one request of the chain on a handle of its own. The answer's object on success, no
// value on a refusal (a status outside 200 to 299); throws on any failure.
std::optional<json::Json> send(const std::string& method, const std::string& url,
                               const net::Headers& headers,
                               const std::optional<std::string>& body = std::nullopt) {
    const net::Response answer = net::request(method, url, headers, body);
    const std::string text = decodeBody(answer);
    // One unsigned comparison tests both ends of the range: 204 gives 4 and passes, 404 gives 204
    // and is refused, and 199 gives -1, which wraps to a huge number and is refused too. The test
    // comes before parsing, so an error page that is not JSON counts as a refusal, not a failure.
    if (static_cast<unsigned long>(answer.status - 200) >= 100) return std::nullopt;
    return json::parseObject(text);
}

const net::Headers JSON_HEADERS = {{"Content-Type", "application/json"},
                                   {"Accept", "application/json"}};

}  // namespace

std::shared_ptr<MinecraftAuth> MinecraftAuth::instance;

MinecraftAuth::MinecraftAuth(std::function<void()> onSignedIn)
    : MinecraftAuth(config::endpoints(), std::move(onSignedIn)) {
    // The delegated constructor has finished by now, so the hook runs last. If it throws, the
    // object already counts as constructed and its destructor runs.
    if (const auto hook = current(constructionHook)) hook();
}

// Members are initialised in the order of their declaration, so loginUrl is ready when webClient
// takes it. The scope and redirect address are percent-encoded by hand here; acquireAccessToken
// sends the same two values in plain form for ofFormData to encode, and OAuth expects the redirect
// address to match in both requests.
MinecraftAuth::MinecraftAuth(const config::Endpoints& e, std::function<void()> onSignedIn)
    : loginUrl("https://" + e.accountHost + "/oauth20_authorize.srf?client_id=" + e.oauthClientId +
               "&response_type=code&scope=service%3A%3A" + e.xboxUserHost +
               "%3A%3AMBI_SSL&prompt=select_account&redirect_uri=https%3A%2F%2F" + e.accountHost +
               "%2Foauth20_desktop.srf"),
      redirectUrlPrefix("https://" + e.accountHost + "/oauth20_desktop.srf?code="),
      deniedUrl("https://" + e.accountHost +
                "/oauth20_desktop.srf?error=access_denied&error_description=The%20user%20has%"
                "20denied%20access%20to%20the%20scope%20requested%20by%20the%20client%"
                "20application."),
      authTokenUrl("https://" + e.accountHost + "/oauth20_token.srf"),
      xblAuthUrl("https://" + e.xboxUserHost + "/user/authenticate"),
      xstsAuthUrl("https://" + e.xstsHost + "/xsts/authorize"),
      mcLoginUrl("https://" + e.gameServicesHost + "/authentication/login_with_xbox"),
      mcProfileUrl("https://" + e.gameServicesHost + "/minecraft/profile"),
      dataFile(DataFile::getInstance()),
      xuid(""),
      hosts(e),
      onSignedIn(std::move(onSignedIn)),
      webClient(std::make_unique<SignInWebClient>(*this, "Tarnholm 登錄", loginUrl)) {
    if (!dataFile) throw TarnholmError("no settings store");
}

// Defined here because the header only declares SignInWebClient, and unique_ptr needs the complete
// type to delete it.
MinecraftAuth::~MinecraftAuth() = default;

std::shared_ptr<MinecraftAuth> MinecraftAuth::getInstance() {
    return instance;
}

void MinecraftAuth::setInstance(std::shared_ptr<MinecraftAuth> auth) {
    instance = std::move(auth);
}

void MinecraftAuth::setLoginHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(hookMutex);
    loginHook() = std::move(hook);
}

void MinecraftAuth::setConstructionHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(hookMutex);
    constructionHook() = std::move(hook);
}

std::optional<std::string> MinecraftAuth::getPlayerName() const {
    return playerName;
}
std::optional<std::string> MinecraftAuth::getUuid() const {
    return uuid;
}
std::optional<std::string> MinecraftAuth::getAccessToken() const {
    return accessToken;
}
std::string MinecraftAuth::getXuid() const {
    return xuid;
}

void MinecraftAuth::startOwnThread(std::function<void()> fn) {
    // The thread shares the service, which so stays alive until the thread is done with it; a
    // service on its way out starts nothing more.
    auto self = weak_from_this().lock();
    // Also empty when no shared_ptr owns the service yet. The functions passed in capture a bare
    // this, which self keeps valid.
    if (!self) return;
    platform::startThread([self = std::move(self), fn = std::move(fn)] { fn(); });
}

void MinecraftAuth::authenticate() {
    startOwnThread([this] {
        // The stored token is the one acquireXsts takes, so the first two exchanges are skipped.
        // An absent token and an empty one mean the same.
        const std::string token = dataFile->getValue(DataFile::TOKEN).value_or("");
        if (token.empty()) {
            showLogin();
            return;
        }
        acquireXsts(token);
    });
}

void MinecraftAuth::showLogin() {
    // Cleared before the window opens, so that an abandoned sign-in leaves no earlier player's
    // data behind.
    xblToken.reset();
    uhs.reset();
    playerName.reset();
    uuid.reset();
    accessToken.reset();
    if (const auto hook = current(loginHook)) {
        hook();
        return;
    }
    webClient->open();
}

void MinecraftAuth::startCodeExchange(const std::string& address) {
    startOwnThread([this, address] { exchangeCode(address); });
}

void MinecraftAuth::exchangeCode(const std::string& address) {
    // The code lies between the prefix and the first "&": an address of the prefix followed by
    // abc&lc=1 yields abc. An address without "&" starts no exchange.
    const size_t amp = address.find('&');
    if (amp == std::string::npos) return;
    // The prefix ends with the address's only "=" before the code and holds no "&".
    const size_t start = redirectUrlPrefix.size();
    // Keeps the unsigned subtraction below from wrapping.
    if (amp < start) return;
    acquireAccessToken(address.substr(start, amp - start));
}

void MinecraftAuth::acquireAccessToken(const std::string& code) {
    std::string token;
    try {
        const auto answer = send(
            "POST", authTokenUrl, {{"Content-Type", "application/x-www-form-urlencoded"}},
            ofFormData({{"client_id", hosts.oauthClientId},
                        {"code", code},
                        {"grant_type", "authorization_code"},
                        {"redirect_uri", "https://" + hosts.accountHost + "/oauth20_desktop.srf"},
                        {"scope", "service::" + hosts.xboxUserHost + "::MBI_SSL"}}));
        // A refusal ends the chain without a dialog and leaves the stored token alone.
        if (!answer) return;
        token = json::text(*answer, "access_token");
    } catch (const std::exception&) {
        DialogController::openLater(CONNECTION_FAILED, true);
        return;
    }
    // Called outside the try block, so that this handler covers only its own request; the next
    // step reports its own failures.
    acquireXBLToken(token);
}

void MinecraftAuth::acquireXBLToken(const std::string& accountToken) {
    std::string token;
    try {
        json::Json body = json::Json::object();
        body["Properties"] = {
            {"AuthMethod", "RPS"}, {"SiteName", hosts.xboxUserHost}, {"RpsTicket", accountToken}};
        body["RelyingParty"] = "http://" + hosts.relyingPartyHost;
        body["TokenType"] = "JWT";
        const auto answer = send("POST", xblAuthUrl, JSON_HEADERS, ofJSONData(body));
        if (!answer) return;
        token = json::text(*answer, "Token");
    } catch (const std::exception&) {
        DialogController::openLater(CONNECTION_FAILED, true);
        return;
    }
    acquireXsts(token);
}

void MinecraftAuth::acquireXsts(const std::string& userToken) {
    std::string xstsToken, userHash;
    try {
        json::Json body = json::Json::object();
        // The braces of name and value pairs become a JSON object, while the explicit array call
        // keeps the single token in a list of one.
        body["Properties"] = {{"SandboxId", "RETAIL"},
                              {"UserTokens", json::Json::array({userToken})}};
        body["RelyingParty"] = "rp://" + hosts.gameServicesHost + "/";
        body["TokenType"] = "JWT";
        const auto answer = send("POST", xstsAuthUrl, JSON_HEADERS, ofJSONData(body));
        if (!answer) {
            // The token is no good any more, wherever it came from: sign in afresh.
            dataFile->setAndSave(DataFile::TOKEN, "");
            showLogin();
            return;
        }
        xstsToken = json::text(*answer, "Token");
        const json::Json& claims = json::objectMember(*answer, "DisplayClaims");
        const auto xui = claims.find("xui");
        // The expected shape is {"xui":[{"uhs":"..."}]}. The order of the tests matters: front()
        // is undefined on an empty array, so emptiness is ruled out first.
        if (xui == claims.end() || !xui->is_array() || xui->empty() || !xui->front().is_object())
            throw TarnholmError("no user claims");
        userHash = json::text(xui->front(), "uhs");
        // Recorded only once the whole answer has been read, so a malformed one changes neither
        // field. acquireMinecraftToken later saves xblToken.
        xblToken = userToken;
        uhs = userHash;
    } catch (const std::exception&) {
        DialogController::openLater(CONNECTION_FAILED, true);
        return;
    }
    acquireMinecraftToken(userHash, xstsToken);
}

void MinecraftAuth::acquireMinecraftToken(const std::string& userHash,
                                          const std::string& xstsToken) {
    try {
        // The hash and the token travel as one text: hash 12 and token abc give "XBL3.0 x=12;abc".
        const auto answer =
            send("POST", mcLoginUrl, JSON_HEADERS,
                 ofJSONData({{"identityToken", "XBL3.0 x=" + userHash + ";" + xstsToken}}));
        if (!answer) return;
        accessToken = json::text(*answer, "access_token");
        // False covers both a refusal and a failed request, and getMcProfile has already queued a
        // dialog for either. showLogin then clears the access token set just above.
        if (!getMcProfile(*accessToken)) {
            dataFile->setAndSave(DataFile::TOKEN, "");
            showLogin();
            return;
        }
        // Saved only after the profile was read, so a token that did not get through the chain is
        // not stored. A run that began with a stored token finds the store filled and writes
        // nothing.
        if (dataFile->getValue(DataFile::TOKEN).value_or("").empty())
            dataFile->setAndSave(DataFile::TOKEN, xblToken.value_or(""));
        // Posted after the record is complete, so the callback can read name, identifier and
        // token.
        if (onSignedIn) platform::runLater(onSignedIn);
    } catch (const std::exception&) {
        DialogController::openLater(CONNECTION_FAILED, true);
    }
}

bool MinecraftAuth::getMcProfile(const std::string& token) {
    try {
        const auto answer = send("GET", mcProfileUrl, {{"Authorization", "Bearer " + token}});
        if (!answer) {
            DialogController::openLater(PROFILE_REFUSED, true);
            return false;
        }
        // If "id" is missing, the name stays set until the caller's showLogin clears it.
        playerName = json::text(*answer, "name");
        uuid = json::text(*answer, "id");
        return true;
    } catch (const std::exception&) {
        DialogController::openLater(CONNECTION_FAILED, true);
        return false;
    }
}

std::string MinecraftAuth::ofFormData(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // The separator goes before each field but the first: code=x, then &scope=y.
        if (!out.empty()) out += '&';
        out += text::formEncode(name);
        out += '=';
        out += text::formEncode(value);
    }
    return out;
}

std::string MinecraftAuth::ofJSONData(const json::Json& data) {
    // -1 selects compact output and false leaves non-ASCII text as UTF-8. The replace handler
    // turns invalid UTF-8 into U+FFFD, where the default would throw.
    return data.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

}  // namespace tarnholm
