// The sign-in chain against the test world, through the real HTTP stack and settings file.
// The sign-in window is replaced by a counter of its openings; everything else is real.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <set>

#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/VersionControl.h"
#include "signin/MinecraftAuth.h"
#include "support/DeepJson.h"
#include "support/QtApp.h"
#include "support/TestDirs.h"
#include "support/World.h"
#include "ui/HomeController.h"
#include "ui/LoadingController.h"
#include "ui/Main.h"

using nlohmann::json;
using tarnholm::DataFile;
using tarnholm::HomeController;
using tarnholm::LoadingController;
using tarnholm::Main;
using tarnholm::MinecraftAuth;
using tarnholm::VersionControl;
using tarnholm::test::World;
namespace test = tarnholm::test;
namespace platform = tarnholm::platform;

namespace {

// This initialiser runs before main, so the variable is set before qtApp can create the
// application. The final 0 tells setenv not to overwrite, so a platform already chosen in the
// environment wins.
const bool offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
}();

// HandOffWatcher compares window titles with this whole string, version included. If the title the
// window shows changes, this constant has to change with it.
const QString MAIN_TITLE = QStringLiteral("Tarnholm 啟動器 v1.0.9");
const std::string CONNECTION_FAILED = "無法與驗證伺服器連接，請重試或聯繫管理員。";
const std::string PROFILE_REFUSED = "無法找到正版信息。";

// The world's default answers (tools/world/svc_auth.py).
const std::string ACCOUNT_TOKEN = "EwAIA+pvBAAUKods63Ys1fGlwiccIFJ+test-account-token";
const std::string XBL_TOKEN = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.xbl-user-token";
const std::string XSTS_TOKEN = "eyJlbmMiOiJBMTI4Q0JDK0hTMjU2In0.xsts-token";
// Nineteen digits are more than a double can hold exactly, so a detour through floating point
// would change the value and show in the identityToken comparison.
const std::string UHS = "1234567890123456789";
const std::string MC_TOKEN = "eyJraWQiOiJhYzg0YSIsImFsZyI6IkhTMjU2In0.mc-access-token";
const std::string PLAYER_ID = "069a79f444e94726a5befca90e38aaf5";

const std::string TOKEN_PATH = "/oauth20_token.srf";
const std::string XBL_PATH = "/user/authenticate";
const std::string XSTS_PATH = "/xsts/authorize";
const std::string LOGIN_PATH = "/authentication/login_with_xbox";
const std::string PROFILE_PATH = "/minecraft/profile";

World& world() {
    return tarnholm::test::sharedWorld();
}

// The chain's entry points, which the sign-in threads and the window otherwise reach.
class ChainAuth : public MinecraftAuth {
public:
    using MinecraftAuth::acquireAccessToken;
    using MinecraftAuth::acquireXsts;
    using MinecraftAuth::MinecraftAuth;
    using MinecraftAuth::uhs;
    using MinecraftAuth::xblToken;
};

// Keeps the names in the order the world recorded them, duplicates included, because the sign-in
// test also checks which header comes first.
std::vector<std::string> headerNames(const json& request) {
    std::vector<std::string> names;
    for (const auto& h : request["headers"]) names.push_back(h[0]);
    return names;
}

// The name must match in exact case, and the first match wins. An absent header gives nullopt,
// which callers can tell apart from a header with an empty value.
std::optional<std::string> headerValue(const json& request, const std::string& name) {
    for (const auto& h : request["headers"])
        if (h[0] == name) return h[1].get<std::string>();
    return std::nullopt;
}

// The world hands over bodies as base64, so the result is the exact bytes sent. That lets tests
// compare spacing, member order and non-ASCII text without a JSON parser smoothing them over.
std::string bodyBytes(const json& request) {
    const std::string b64 = request["body_b64"];
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(b64));
    return raw.toStdString();
}

// Each test gets its own settings directory, settings object and chain object, while the world is
// shared. SetUp therefore resets the world's scenario and request log, and TearDown takes the
// process-wide instances and hooks away again.
class MinecraftAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        world().useInThisProcess();
        world().setScenario(json::object());
        // Set before the first DataFile is made, because DataFile is constructed without a path.
        // The settings file then falls inside this test's temporary directory, where settingsFile
        // looks for it.
        Main::localPath = dir.windows();
        settings = std::make_shared<DataFile>();
        DataFile::setInstance(settings);
        // What the main window reads when the hand-off opens it.
        world().route("/game/manifest.json", {{"json", {{"server", "play.tarnholm.example"}}}});
        VersionControl::setInstance(
            std::make_shared<VersionControl>(world().url("/game/manifest.json")));
        // Comes after the set-up above so that nothing sent until now counts. One test requires
        // the whole request log to be empty, not just the chain's part of it.
        world().clearRequests();
        // Both hooks capture the fixture, so they must not outlive it; TearDown replaces them with
        // empty ones.
        MinecraftAuth::setLoginHookForTesting([this] { ++logins; });
        platform::setExitHookForTesting([this] { ++exits; });
        // LoadingController::openHome is the hand-off a successful chain ends in, so success can
        // be observed as a real main window.
        auth = std::make_shared<ChainAuth>(LoadingController::openHome);
        MinecraftAuth::setInstance(auth);
    }

    void TearDown() override {
        // Queued work runs first, while the hooks and instances it may use are still in place.
        // Windows go next, and only then are the hooks and instances cleared.
        drain();
        closeMainWindow();
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        MinecraftAuth::setLoginHookForTesting({});
        platform::setExitHookForTesting({});
        MinecraftAuth::setInstance(nullptr);
        VersionControl::setInstance(nullptr);
        // Checked here so that it holds for each test of the fixture: no sign-in outcome, good or
        // bad, may ask the program to exit.
        EXPECT_EQ(exits, 0);
    }

    // Once its server-status query is done, so that nothing of it outlives the window.
    static void closeMainWindow() {
        // The wait below runs the event loop, during which the window may be destroyed. QPointer
        // turns null in that case, which ends the wait early and makes the final delete do
        // nothing.
        QPointer<QWidget> home = HomeController::currentStage();
        if (home == nullptr) return;
        // An enabled refresh button is taken as the sign that the query has finished. The result
        // of the wait is ignored, so the window is deleted even after the thirty seconds run out.
        test::waitUntil(
            [home] {
                if (home == nullptr) return true;
                auto* refresh = home->findChild<QPushButton*>(QStringLiteral("btnRefresh"));
                return refresh == nullptr || refresh->isEnabled();
            },
            std::chrono::seconds(30));
        delete home.data();
    }

    // Runs what the chain has queued on the user-interface thread so far.
    static void drain() {
        // A queued task may queue another, so one pass could leave work behind. Three passes are a
        // fixed limit and wait for no other thread, so tests whose chain runs on a sign-in thread
        // use waitUntil before calling this.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Builds a fresh scenario around the given answers, so nothing from an earlier case is carried
    // along. For example, {"xsts": {"status": 401}} becomes {"auth": {"xsts": {"status": 401}}}.
    void setAuth(const json& auth) {
        json sc = json::object();
        sc["auth"] = auth;
        world().setScenario(sc);
    }

    std::filesystem::path settingsFile() const { return dir.path() / "data"; }

    // "token" as the settings file on disk holds it.
    std::optional<std::string> tokenOnDisk() const {
        // A missing file is reported as nullopt before any DataFile is made. Tests can thus tell
        // "never written" from "written with an empty token", which are different outcomes of the
        // chain.
        if (!std::filesystem::exists(settingsFile())) return std::nullopt;
        // A new DataFile is used because the shared settings object would answer from memory.
        return DataFile().getValue("token");
    }

    // Starts the stored-token road with a token that only memory holds, so that any write of the
    // settings file shows.
    void storeToken(const std::string& token) {
        // The order matters: saving puts the token in memory but also creates the file, and
        // removing the file afterwards leaves memory as the only holder.
        settings->setAndSave("token", token);
        std::filesystem::remove(settingsFile());
    }

    // Returns one entry per matching label, so comparing the result with a one-element list also
    // proves that exactly one error dialog is open.
    static std::vector<std::string> dialogTexts() {
        std::vector<std::string> texts;
        for (QWidget* w : test::windowsTitled(QStringLiteral("錯誤")))
            for (QLabel* label : w->findChildren<QLabel*>())
                if (label->objectName() == QStringLiteral("dContent"))
                    texts.push_back(platform::s(label->text()));
        return texts;
    }

    // Doubles as the test for a finished hand-off: it gives nullopt as long as there is no main
    // window with a player label.
    static std::optional<std::string> shownPlayer() {
        for (QWidget* w : test::windowsTitled(MAIN_TITLE))
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("username")))
                return platform::s(label->text());
        return std::nullopt;
    }

    // The requests of the chain, without the main window's server-status query.
    static std::vector<json> chainRequests() {
        // Filtering by path keeps the order of arrival, which the tests rely on when they index
        // requests or look at the last path.
        const std::set<std::string> chain = {TOKEN_PATH, XBL_PATH, XSTS_PATH, LOGIN_PATH,
                                             PROFILE_PATH};
        std::vector<json> out;
        for (const auto& r : world().requests())
            if (chain.count(r["path"])) out.push_back(r);
        return out;
    }

    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : chainRequests()) out.push_back(r["path"]);
        return out;
    }

    // Declared first and so destroyed last, after the fixture's own references to the settings and
    // the chain are gone.
    test::TempDir dir{"signin"};
    std::shared_ptr<DataFile> settings;
    std::shared_ptr<ChainAuth> auth;
    // Atomic because the chain also runs on sign-in threads while the test thread reads the
    // counters.
    std::atomic<int> logins{0};
    std::atomic<int> exits{0};
};

// Reads "token" from disk at the moment the hand-off shows its window.
class HandOffWatcher : public QObject {
public:
    explicit HandOffWatcher(std::function<std::optional<std::string>()> read)
        : read(std::move(read)) {
        // A filter on the application object sees events before their receivers do, so the token
        // is read before the window itself handles being shown. Polling afterwards could not prove
        // that the token was stored first.
        qApp->installEventFilter(this);
    }
    ~HandOffWatcher() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        // The isWidgetType check is what makes the static_cast below valid.
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            // Child widgets receive show events too, so only a top-level window with the right
            // title counts. Once a token has been read it is kept, and later shows do not replace
            // it.
            if (w->isWindow() && w->windowTitle() == MAIN_TITLE && !seen) seen = read();
        }
        // Returning false passes the event on; the watcher must not swallow the show it observes.
        return false;
    }
    std::optional<std::string> seen;

private:
    std::function<std::optional<std::string>()> read;
};

TEST_F(MinecraftAuthTest, CompleteSignInFromCodeStoresTokenBeforeHandOff) {
    HandOffWatcher watcher([this] { return tokenOnDisk(); });
    // The flag is shared with the thread rather than captured by reference, and the chain object
    // is captured by copy. If the wait below fails and the test returns early, the thread still
    // has valid objects to use.
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::startThread([chain = auth, done] {
        chain->acquireAccessToken("M.R3_BAY.the-code");
        *done = true;
    });
    // Both conditions are needed: the window appears through the event loop, while the chain's own
    // call returns on its thread, and either may come first.
    ASSERT_TRUE(test::waitUntil([&] { return *done && shownPlayer().has_value(); }));
    // The token kept for later sign-ins is the one from the XBL step, not the account token or the
    // game's access token.
    EXPECT_EQ(watcher.seen.value_or("<none>"), XBL_TOKEN);
    EXPECT_EQ(*shownPlayer(), "Steve");
    EXPECT_EQ(auth->getPlayerName().value_or(""), "Steve");
    EXPECT_EQ(auth->getUuid().value_or(""), PLAYER_ID);
    EXPECT_EQ(auth->getAccessToken().value_or(""), MC_TOKEN);
    EXPECT_EQ(auth->getXuid(), "");
    EXPECT_EQ(logins, 0);
    EXPECT_TRUE(dialogTexts().empty());

    const auto requests = chainRequests();
    ASSERT_EQ(paths(), (std::vector<std::string>{TOKEN_PATH, XBL_PATH, XSTS_PATH, LOGIN_PATH,
                                                 PROFILE_PATH}));
    const std::string host = world().base().substr(std::string("https://").size());
    const std::vector<std::string> methods = {"POST", "POST", "POST", "POST", "GET"};
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i]["method"], methods[i]);

    EXPECT_EQ(headerValue(requests[0], "Content-Type").value_or(""),
              "application/x-www-form-urlencoded");
    EXPECT_EQ(headerValue(requests[0], "Accept").value_or("*/*"), "*/*");
    for (size_t i = 1; i <= 3; ++i) {
        const auto names = headerNames(requests[i]);
        const auto ct = std::find(names.begin(), names.end(), "Content-Type");
        const auto ac = std::find(names.begin(), names.end(), "Accept");
        ASSERT_NE(ct, names.end()) << i;
        ASSERT_NE(ac, names.end()) << i;
        // Compares positions in the recorded order: Content-Type has to come before Accept.
        EXPECT_LT(ct, ac) << i;
        EXPECT_EQ(headerValue(requests[i], "Content-Type").value_or(""), "application/json") << i;
        EXPECT_EQ(headerValue(requests[i], "Accept").value_or(""), "application/json") << i;
        EXPECT_FALSE(headerValue(requests[i], "Authorization")) << i;
    }
    EXPECT_EQ(headerValue(requests[4], "Authorization").value_or(""), "Bearer " + MC_TOKEN);

    const json xbl = json::parse(bodyBytes(requests[1]));
    EXPECT_EQ(xbl,
              json({{"Properties",
                     {{"AuthMethod", "RPS"}, {"SiteName", host}, {"RpsTicket", ACCOUNT_TOKEN}}},
                    {"RelyingParty", "http://" + host},
                    {"TokenType", "JWT"}}));
    const json xsts = json::parse(bodyBytes(requests[2]));
    EXPECT_EQ(
        xsts,
        json({{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({XBL_TOKEN})}}},
              {"RelyingParty", "rp://" + host + "/"},
              {"TokenType", "JWT"}}));
    // Compared as bytes rather than parsed, so the UHS, the semicolon, the token and the lack of
    // spacing are all fixed.
    EXPECT_EQ(bodyBytes(requests[3]),
              "{\"identityToken\":\"XBL3.0 x=" + UHS + ";" + XSTS_TOKEN + "\"}");
    // The two bodies compared as parsed JSON above must also be compact. None of the expected
    // values contains a space, so any space or newline found would be formatting.
    for (size_t i = 1; i <= 2; ++i)
        EXPECT_EQ(bodyBytes(requests[i]).find_first_of(" \n"), std::string::npos) << i;
    EXPECT_EQ(bodyBytes(requests[4]), "");
}

TEST_F(MinecraftAuthTest, FormBodyEncodesEveryField) {
    // Covers each kind of character in a form field: the space becomes "+", "%" becomes %25, "/"
    // becomes %2F, "é" becomes its two UTF-8 bytes %C3%A9 and "~" becomes %7E, while ".", "*", "_"
    // and "-" stay as they are.
    auth->acquireAccessToken("M.a b%c/é*_-~");
    const auto requests = world().requestsTo(TOKEN_PATH);
    ASSERT_EQ(requests.size(), 1u);
    const std::string host = world().base().substr(std::string("https://").size());
    // The world's port is not fixed, so it is cut out of the host and put into the expected text,
    // where the colon before it appears as %3A.
    const std::string port = host.substr(host.find(':') + 1);
    EXPECT_EQ(bodyBytes(requests[0]),
              "client_id=00000000402b5328&code=M.a+b%25c%2F%C3%A9*_-%7E"
              "&grant_type=authorization_code"
              "&redirect_uri=https%3A%2F%2F127.0.0.1%3A" +
                  port +
                  "%2Foauth20_desktop.srf"
                  "&scope=service%3A%3A127.0.0.1%3A" +
                  port + "%3A%3AMBI_SSL");
}

TEST_F(MinecraftAuthTest, StoredTokenSignInLeavesSettingsFileAlone) {
    storeToken("stored-user-token");
    auth->authenticate();
    ASSERT_TRUE(test::waitUntil([] { return shownPlayer().has_value(); }));
    EXPECT_EQ(*shownPlayer(), "Steve");
    // storeToken removed the file, so its absence now shows that this road did not save anything.
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    EXPECT_EQ(settings->getValue("token").value_or(""), "stored-user-token");
    // The stored token stands in for the result of the first two steps, so the chain begins at the
    // XSTS request.
    EXPECT_EQ(paths(), (std::vector<std::string>{XSTS_PATH, LOGIN_PATH, PROFILE_PATH}));
    const json body = json::parse(bodyBytes(world().requestsTo(XSTS_PATH).at(0)));
    EXPECT_EQ(body["Properties"]["UserTokens"], json::array({"stored-user-token"}));
    EXPECT_EQ(logins, 0);
}

TEST_F(MinecraftAuthTest, WithoutStoredTokenTheWindowOpensAndNothingIsSent) {
    auth->authenticate();
    ASSERT_TRUE(test::waitUntil([this] { return logins == 1; }));
    drain();
    EXPECT_TRUE(world().requests().empty());
    EXPECT_FALSE(auth->getPlayerName());
}

TEST_F(MinecraftAuthTest, AuthenticateReturnsAtOnceAndTheChainRunsOffTheUserInterfaceThread) {
    test::TempDir gate("gate");
    const auto release = gate.path() / "release";
    // The world holds back its XSTS answer until the named file exists, which freezes the chain at
    // a known point.
    setAuth({{"xsts", {{"hold", release.string()}}}});
    storeToken("stored-user-token");
    auth->authenticate();
    // The XSTS answer waits for the release, and this thread's event loop runs meanwhile.
    ASSERT_TRUE(test::waitUntil([] { return !world().requestsTo(XSTS_PATH).empty(); }));
    // If the chain were blocking this thread, the queued task could not run while the answer is
    // held back.
    bool queuedTaskRan = false;
    platform::runLater([&] { queuedTaskRan = true; });
    EXPECT_TRUE(test::waitUntil([&] { return queuedTaskRan; }));
    EXPECT_TRUE(world().requestsTo(LOGIN_PATH).empty());
    EXPECT_FALSE(shownPlayer());

    test::writeFile(release, "");
    ASSERT_TRUE(test::waitUntil([] { return shownPlayer().has_value(); }));
    EXPECT_EQ(*shownPlayer(), "Steve");
}

TEST_F(MinecraftAuthTest, XstsFailureOnTheStoredTokenRoadKeepsTheTokenAndWritesNoRecord) {
    // A dropped connection, a body that is not JSON, an empty xui list, and an xui entry without
    // uhs. The last two carry a usable Token, so they show that half an answer leaves neither
    // field set.
    const std::vector<json> failures = {
        {{"drop", true}},
        {{"body", "<html>busy</html>"}},
        {{"json", {{"Token", "x"}, {"DisplayClaims", {{"xui", json::array()}}}}}},
        {{"json", {{"Token", "x"}, {"DisplayClaims", {{"xui", json::array({json::object()})}}}}}},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.dump());
        world().clearRequests();
        setAuth({{"xsts", failure}});
        storeToken("stored-user-token");
        auth->authenticate();
        ASSERT_TRUE(test::waitUntil([] { return !dialogTexts().empty(); }));
        drain();
        EXPECT_EQ(dialogTexts(), std::vector<std::string>{CONNECTION_FAILED});
        EXPECT_EQ(settings->getValue("token").value_or(""), "stored-user-token");
        EXPECT_FALSE(std::filesystem::exists(settingsFile()));
        EXPECT_FALSE(auth->xblToken);
        EXPECT_FALSE(auth->uhs);
        EXPECT_EQ(paths(), std::vector<std::string>{XSTS_PATH});
        EXPECT_EQ(logins, 0);
        // Dialogs stay open after a case, and a leftover one would both satisfy the next wait at
        // once and spoil the count of texts.
        for (QWidget* w : test::windowsTitled(QStringLiteral("錯誤"))) delete w;
    }
}

// Which road the chain takes: the stored token (sign-in thread) or a fresh code.
enum class Road { Stored, Code };

class SignInRoadTest : public MinecraftAuthTest, public ::testing::WithParamInterface<Road> {
protected:
    // The stored road runs on its own thread, so its end is recognised by the sign-in window
    // opening; run therefore suits only scenarios that lead there. The code road runs on the
    // calling thread and is finished when the call returns. A failed ASSERT leaves only run, not
    // the test that called it.
    void run() {
        if (GetParam() == Road::Stored) {
            storeToken("stored-user-token");
            auth->authenticate();
            ASSERT_TRUE(test::waitUntil([this] { return logins == 1; }));
        } else {
            // Any settings file found after the run must then have been written by it.
            std::filesystem::remove(settingsFile());
            auth->acquireAccessToken("M.code");
        }
        drain();
    }
};

TEST_P(SignInRoadTest, XstsRefusalEmptiesTokenAndOpensWindowWithoutDialog) {
    setAuth({{"xsts", {{"status", 401}}}});
    run();
    EXPECT_EQ(logins, 1);
    // An empty string here means the file was written with an empty token. Had the chain merely
    // skipped saving, the text would be "<not written>".
    EXPECT_EQ(tokenOnDisk().value_or("<not written>"), "");
    EXPECT_TRUE(dialogTexts().empty());
    EXPECT_FALSE(shownPlayer());
    EXPECT_TRUE(world().requestsTo(LOGIN_PATH).empty());
}

TEST_P(SignInRoadTest, ProfileRefusalShowsDialogAndOpensWindow) {
    setAuth({{"profile", {{"status", 404}}}});
    run();
    EXPECT_EQ(dialogTexts(), std::vector<std::string>{PROFILE_REFUSED});
    EXPECT_EQ(logins, 1);
    // The refusal comes at the last step, so the token is emptied on both roads, even though it
    // had worked for every earlier request.
    EXPECT_EQ(tokenOnDisk().value_or("<not written>"), "");
    // The renewed sign-in starts from an empty record.
    EXPECT_FALSE(auth->getAccessToken());
    EXPECT_FALSE(auth->getPlayerName());
    EXPECT_EQ(auth->getXuid(), "");
    EXPECT_FALSE(shownPlayer());
}

// The generator supplies the end of each test name, so failures read as StoredToken or Code
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(BothRoads, SignInRoadTest, ::testing::Values(Road::Stored, Road::Code),
                         [](const auto& info) {
                             return info.param == Road::Stored ? "StoredToken" : "Code";
                         });

TEST_F(MinecraftAuthTest, MalformedOrFailedAnswersShowConnectionDialog) {
    struct Case {
        std::string step;
        json control;
        std::string lastPath;      // no request after this one
        bool windowAgain = false;  // a failed profile renews the sign-in
    };
    // Besides broken connections and non-JSON bodies, the cases cover members of the wrong kind:
    // an object or null where a token belongs, an array holding the word "Token", and xui as an
    // object instead of a list. Others leave out one needed member, such as Token, DisplayClaims,
    // access_token or id.
    const std::vector<Case> cases = {
        {"token", {{"body", "<html>not json</html>"}}, TOKEN_PATH},
        {"token", {{"json", {{"access_token", {{"a", 1}}}}}}, TOKEN_PATH},
        {"token", {{"drop", true}}, TOKEN_PATH},
        {"token", {{"body", test::withDeepMember(R"("access_token":"a")")}}, TOKEN_PATH},
        {"xbl", {{"json", {{"Token", nullptr}}}}, XBL_PATH},
        {"xbl", {{"body", "[\"Token\"]"}}, XBL_PATH},
        {"xsts",
         {{"json", {{"Token", "x"}, {"DisplayClaims", {{"xui", json::array()}}}}}},
         XSTS_PATH},
        {"xsts", {{"json", {{"Token", "x"}}}}, XSTS_PATH},
        {"xsts",
         {{"json", {{"Token", "x"}, {"DisplayClaims", {{"xui", {{"uhs", "1"}}}}}}}},
         XSTS_PATH},
        {"xsts",
         {{"json", {{"DisplayClaims", {{"xui", json::array({{{"uhs", "1"}}})}}}}}},
         XSTS_PATH},
        {"login", {{"json", {{"username", "u"}}}}, LOGIN_PATH},
        {"login", {{"body", ""}}, LOGIN_PATH},
        {"profile", {{"json", {{"name", "Steve"}}}}, PROFILE_PATH, true},
        {"profile", {{"body", "{\"name\": \"Steve\", \"id\": "}}, PROFILE_PATH, true},
        {"profile", {{"drop", true}}, PROFILE_PATH, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + c.control.dump());
        world().clearRequests();
        setAuth({{c.step, c.control}});
        std::filesystem::remove(settingsFile());
        // The counter runs on across cases, so it is reset for the check of zero or one below.
        logins = 0;
        auth->acquireAccessToken("M.code");
        drain();
        EXPECT_EQ(dialogTexts(), std::vector<std::string>{CONNECTION_FAILED});
        EXPECT_EQ(paths().back(), c.lastPath);
        EXPECT_EQ(logins, c.windowAgain ? 1 : 0);
        // A failure up to the login step happens before anything is saved, so no file may appear.
        // A failed profile renews the sign-in, which writes an empty token.
        if (c.windowAgain)
            EXPECT_EQ(tokenOnDisk().value_or("<not written>"), "");
        else
            EXPECT_FALSE(std::filesystem::exists(settingsFile()));
        EXPECT_FALSE(shownPlayer());
        for (QWidget* w : test::windowsTitled(QStringLiteral("錯誤"))) delete w;
    }
}

TEST_F(MinecraftAuthTest, StatusDecidesBetweenRefusalAndSuccess) {
    struct Case {
        std::string step;
        int status;
        bool refused;
    };
    // The values sit on the edges of the success range: 299 still counts as success and 300 does
    // not. XSTS and profile are left out because their refusals open the sign-in window, as
    // SignInRoadTest checks; the refusals here end the chain silently.
    const std::vector<Case> cases = {
        {"token", 200, false}, {"token", 299, false}, {"token", 300, true}, {"token", 302, true},
        {"token", 400, true},  {"xbl", 299, false},   {"xbl", 302, true},   {"xbl", 401, true},
        {"login", 201, false}, {"login", 300, true},  {"login", 500, true},
    };
    const std::map<std::string, std::string> pathOf = {
        {"token", TOKEN_PATH}, {"xbl", XBL_PATH}, {"login", LOGIN_PATH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + std::to_string(c.status));
        world().clearRequests();
        json control = {{"status", c.status}};
        // The redirect points back into the world, so a client that followed it would leave a
        // request to /followed in the log.
        if (c.status == 302) control["headers"] = {{"Location", world().url("/followed")}};
        setAuth({{c.step, control}});
        std::filesystem::remove(settingsFile());
        auth->acquireAccessToken("M.code");
        drain();
        EXPECT_TRUE(dialogTexts().empty());
        EXPECT_EQ(logins, 0);
        if (c.refused) {
            EXPECT_EQ(paths().back(), pathOf.at(c.step));
            EXPECT_TRUE(world().requestsTo("/followed").empty());
            EXPECT_FALSE(shownPlayer());
            EXPECT_FALSE(std::filesystem::exists(settingsFile()));
        } else {
            EXPECT_EQ(paths().back(), PROFILE_PATH);
            EXPECT_EQ(shownPlayer().value_or(""), "Steve");
        }
        // After a success the main window would still be open, and the next refused case would
        // wrongly find a shown player.
        closeMainWindow();
    }
}

TEST_F(MinecraftAuthTest, AnswersAreDecodedInTheirCharset) {
    struct Case {
        json control;
        std::string name;
    };
    // In the last case "ö" is sent as the single byte F6. That is not valid UTF-8, so the decoder
    // puts U+FFFD in its place, which is EF BF BD in UTF-8.
    const std::vector<Case> cases = {
        {{{"charset", "ISO-8859-1"}}, "Jörg"},
        {{{"content_type", "application/json;charset=\"iso-8859-1\""}, {"encoding", "latin-1"}},
         "Jörg"},
        {json::object(), "Jörg"},                        // no charset: UTF-8
        {{{"charset", "x-no-such-charset"}}, "Jörg"},    // not available: UTF-8
        {{{"charset", "ISO-8859-1//IGNORE"}}, "Jörg"},   // not a name: UTF-8
        {{{"encoding", "latin-1"}}, "J\xEF\xBF\xBDrg"},  // Latin-1 bytes read as UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control.dump());
        world().clearRequests();
        setAuth({{"values", {{"name", "Jörg"}}}, {"profile", c.control}});
        // Entering at the XSTS step skips the two requests before it, which play no part in how
        // the profile is decoded.
        auth->acquireXsts("stored-user-token");
        drain();
        EXPECT_EQ(auth->getPlayerName().value_or(""), c.name);
        closeMainWindow();
    }
}

TEST_F(MinecraftAuthTest, Latin1AnswersAtEveryStepFeedTheNextRequest) {
    const json latin1 = {{"charset", "ISO-8859-1"}};
    // Every value holds a character that Latin-1 and UTF-8 encode differently, so a step that
    // decoded its answer wrongly would pass a damaged value on. The request bodies must come out
    // as UTF-8, which json::parse insists on.
    setAuth({{"values",
              {{"access_token", "tök"},
               {"xbl_token", "xbl-ü"},
               {"uhs", "üñ1"},
               {"xsts_token", "xsts-é"},
               {"mc_token", "mc-ß"},
               {"name", "Jörg"},
               {"id", "idé"}}},
             {"token", latin1},
             {"xbl", latin1},
             {"xsts", latin1},
             {"login", latin1},
             {"profile", latin1}});
    auth->acquireAccessToken("M.code");
    drain();
    EXPECT_EQ(json::parse(bodyBytes(world().requestsTo(XBL_PATH).at(0)))["Properties"]["RpsTicket"],
              "tök");
    EXPECT_EQ(
        json::parse(bodyBytes(world().requestsTo(XSTS_PATH).at(0)))["Properties"]["UserTokens"],
        json::array({"xbl-ü"}));
    EXPECT_EQ(json::parse(bodyBytes(world().requestsTo(LOGIN_PATH).at(0)))["identityToken"],
              "XBL3.0 x=üñ1;xsts-é");
    EXPECT_EQ(auth->getAccessToken().value_or(""), "mc-ß");
    EXPECT_EQ(auth->getPlayerName().value_or(""), "Jörg");
    EXPECT_EQ(auth->getUuid().value_or(""), "idé");
    // The token also has to survive the way through the settings file and back.
    EXPECT_EQ(tokenOnDisk().value_or(""), "xbl-ü");
}

TEST_F(MinecraftAuthTest, EmptyAccessTokenSendsBareBearer) {
    // An empty access_token is a valid answer and the chain goes on with it, unlike a missing one,
    // which ends in the connection dialog.
    setAuth({{"login", {{"json", {{"access_token", ""}}}}}});
    auth->acquireXsts("stored-user-token");
    drain();
    const auto profile = world().requestsTo(PROFILE_PATH);
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(headerValue(profile[0], "Authorization").value_or("<none>"), "Bearer ");
    EXPECT_EQ(auth->getAccessToken().value_or("<none>"), "");
}

TEST_F(MinecraftAuthTest, MembersMayBeNumbersAndExtraMembersAreIgnored) {
    // A number is taken as its text, so 42 becomes "42", whereas an object in place of a token
    // counts as malformed. "Name" beside "name" shows that members are looked up in exact case.
    setAuth({{"profile",
              {{"json",
                {{"skins", json::array()}, {"id", 42}, {"name", "Alex"}, {"Name", "wrong"}}}}}});
    auth->acquireXsts("stored-user-token");
    drain();
    EXPECT_EQ(auth->getPlayerName().value_or(""), "Alex");
    EXPECT_EQ(auth->getUuid().value_or(""), "42");
}

}  // namespace
