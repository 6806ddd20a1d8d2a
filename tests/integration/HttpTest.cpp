/*
 * Exercises the net functions over real sockets: single requests, single downloads and download
 * sessions. Most tests set routes on a shared test server, make calls, and then read the server's
 * log to see what arrived and on which connection. A small listener that accepts but does not
 * answer stands in for a stalled TLS peer. Because the server and its log outlive a single test,
 * tests that count requests clear the log first.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "net/Http.h"
#include "support/World.h"
#include "util/Error.h"

using namespace tarnholm;
using nlohmann::json;
using tarnholm::test::World;

namespace {
World& world() {
    return tarnholm::test::sharedWorld();
}

// The requests that arrived for path, each as (client port, requests its connection carried
// before).
std::vector<std::pair<int, int>> connectionsOf(const std::string& path) {
    std::vector<std::pair<int, int>> out;
    for (auto& r : world().requestsTo(path)) out.emplace_back(r["peer"], r["kept"]);
    return out;
}

// A TCP listener on 127.0.0.1 that accepts and then says nothing, so a TLS handshake stalls.
class SilentServer {
public:
    // Binds to port 0, left by the zeroed address, so the system picks a free port. getsockname
    // then writes the chosen port back into the same structure, which is why it must come after
    // bind.
    SilentServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        end();
        close(listener_);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }
    // Waits for the client's first handshake bytes; true when they came.
    bool acceptHandshake() {
        // Blocks until a client connects, then reads a single byte. That byte proves that the
        // client has begun its handshake and is now waiting for an answer.
        peer_ = accept(listener_, nullptr, nullptr);
        char byte = 0;
        return peer_ >= 0 && recv(peer_, &byte, 1, 0) == 1;
    }
    void end() {
        // May be called again by the destructor. Resetting peer_ keeps the same descriptor number
        // from being closed twice, when it might already belong to something else.
        if (peer_ >= 0) close(peer_);
        peer_ = -1;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};
}  // namespace

TEST(Http, RequestSendsHeadersInOrderAndReadsAnswer) {
    world().route("POST /echo",
                  {{"status", 201}, {"headers", {{"X-Answer", "yes"}}}, {"body", "ok"}});
    const auto r =
        net::request("POST", world().url("/echo"),
                     {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                     std::string("{\"a\":1}"));
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "ok");
    // The server sent "X-Answer"; the lower-case lookup shows that header names are found
    // regardless of case.
    EXPECT_EQ(r.header("x-answer").value_or(""), "yes");
    const auto seen = world().requestsTo("/echo").back();
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["body"], "{\"a\":1}");
    std::vector<std::string> names;
    for (auto& h : seen["headers"]) names.push_back(h[0]);
    const auto ct = std::find(names.begin(), names.end(), "Content-Type");
    const auto ac = std::find(names.begin(), names.end(), "Accept");
    // Both must be found before the positions are compared, since a missing name yields end(),
    // which would count as the later one.
    ASSERT_NE(ct, names.end());
    ASSERT_NE(ac, names.end());
    EXPECT_LT(ct, ac);
    // libcurl can add an Expect header of its own to some posts; none may arrive here.
    for (auto& n : names) EXPECT_NE(n, "Expect");
}

TEST(Http, RequestDoesNotFollowRedirects) {
    world().route("/moved", {{"status", 302}, {"redirect", "{base}/target"}, {"body", "moved"}});
    world().route("/target", {{"body", "target"}});
    // The answer is the redirect itself, with its own status and body, and "target" is not
    // fetched.
    const auto r = net::get(world().url("/moved"));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.body, "moved");
}

TEST(Http, FailuresWithoutAnAnswerThrow) {
    const std::string cases[] = {
        "ftp://127.0.0.1/x",             // scheme other than http/https
        "https://127.0.0.1:1/x",         // nothing listens
        "https://localhost.invalid./x",  // no such host
    };
    for (const auto& url : cases) EXPECT_THROW(net::get(url), TarnholmError) << url;
}

TEST(Http, UntrustedCertificateFails) {
    // Without the world's CA the same server is not trusted.
    const std::string url = world().url("/x");
    unsetenv("TARNHOLM_ENDPOINTS");
    EXPECT_THROW(net::get(url), TarnholmError);
    // Restores the setting for this process; without it the tests that follow would not trust the
    // server either. EXPECT_THROW does not leave the test, so this line is reached even when the
    // check above fails.
    world().useInThisProcess();
    EXPECT_NO_THROW(net::get(world().url("/x")));
}

TEST(Http, CertificateForAnotherHostFails) {
    // Issued by the trusted test CA, current, for a server: only the name is wrong.
    world().route("/named", {{"body", "served"}});
    EXPECT_THROW(net::get(world().otherHostBase() + "/named"), TarnholmError);
    EXPECT_THROW(net::request("POST", world().otherHostBase() + "/named", {}, std::string("x")),
                 TarnholmError);
    test::TempDir dir;
    EXPECT_THROW(net::download(world().otherHostBase() + "/named", dir.path() / "named"),
                 TarnholmError);
    // The failed handshake must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "named"));
}

TEST(Http, DownloadFollowsSameSchemeRedirectsOnly) {
    test::TempDir dir;
    world().route("/dl/a", {{"status", 301}, {"redirect", "/dl/b"}, {"body", "redirect body"}});
    world().route("/dl/b", {{"body", "content"}});
    world().route("/dl/cross",
                  {{"status", 302}, {"redirect", "{http_base}/dl/b"}, {"body", "cross body"}});
    net::download(world().url("/dl/a"), dir.path() / "a");
    EXPECT_EQ(test::readFile(dir.path() / "a"), "content");
    // A redirect to another scheme is not followed: its own body is what arrives...
    net::download(world().url("/dl/cross"), dir.path() / "cross");
    EXPECT_EQ(test::readFile(dir.path() / "cross"), "cross body");
    // ...unless only https will do, and then it fails.
    EXPECT_THROW(net::download(world().url("/dl/cross"), dir.path() / "c2", {.httpsOnly = true}),
                 TarnholmError);
    // The option applies to the first address as well, not just to where a redirect leads.
    EXPECT_THROW(
        net::download(world().httpBase() + "/dl/b", dir.path() / "c3", {.httpsOnly = true}),
        TarnholmError);
}

TEST(Http, FailedDownloadLeavesExistingFileUntouched) {
    test::TempDir dir;
    const auto target = dir.path() / "update.zip";
    test::writeFile(target, "older");
    for (int status : {400, 404, 500}) {
        world().route("/dl/fail", {{"status", status}, {"body", "error page"}});
        EXPECT_THROW(net::download(world().url("/dl/fail"), target), TarnholmError) << status;
        // Neither the error page nor an empty file may take the place of the older content.
        EXPECT_EQ(test::readFile(target), "older") << status;
    }
    EXPECT_THROW(net::download("https://127.0.0.1:1/x", target), TarnholmError);
    EXPECT_EQ(test::readFile(target), "older");
    // An empty answer still empties the target.
    world().route("/dl/empty", {{"body", ""}});
    net::download(world().url("/dl/empty"), target);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST(Http, UriCheck) {
    EXPECT_TRUE(net::isValidUri("https://example.invalid/a?b=c"));
    EXPECT_FALSE(net::isValidUri("not an address"));
    EXPECT_FALSE(net::isValidUri(""));
    EXPECT_FALSE(net::isValidUri("https://exa mple/"));
    // The scheme comes back in lower case, so callers can compare it directly.
    EXPECT_EQ(net::schemeOf("HTTPS://x"), "https");
    EXPECT_EQ(net::schemeOf("C:\\x"), "c");  // a drive letter reads as a scheme, as in a URI
}

TEST(Http, StalledHandshakeWaitsUntilThePeerEndsIt) {
    // libcurl's own limit of the connection phase would end such a wait after 300 seconds, too
    // long for a test; what is shown here: a handshake that the server leaves unanswered keeps
    // every kind of request waiting, and it ends as a lost connection, not as a time-out.
    test::TempDir dir;
    // Declared before the futures, so it outlives the tasks that use it by reference: locals are
    // destroyed in reverse order, and the future of std::async waits for its task.
    net::DownloadSession session;
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> calls = {
        {"request", [](const std::string& url) { net::get(url); }},
        {"download", [&](const std::string& url) { net::download(url, dir.path() / "a"); }},
        {"session download",
         [&](const std::string& url) { session.download(url, dir.path() / "b"); }},
    };
    std::vector<std::unique_ptr<SilentServer>> servers;
    std::vector<std::future<std::string>> waits;
    for (const auto& [name, call] : calls) {
        // One server for each call, so that ending one connection leaves the others waiting for
        // their own turn in the loop below.
        servers.push_back(std::make_unique<SilentServer>());
        const std::string url = servers.back()->url();
        // call and url are copied into the task, because both go out of scope with this pass of
        // the loop while the task still runs.
        waits.push_back(std::async(std::launch::async, [call, url] {
            try {
                call(url);
            } catch (const TarnholmError& e) {
                return std::string(e.what());
            }
            // A call that returns normally gives this text, which fails the "request failed" check
            // below.
            return std::string("no failure");
        }));
        ASSERT_TRUE(servers.back()->acceptHandshake()) << name;
    }
    // Gives a request that would give up early the time to do so before the states are read.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].first);
        // A wait of zero seconds just asks for the state; timeout here means that the call is
        // still running.
        EXPECT_EQ(waits[i].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        // Closing the connection is what releases the call, so it must come before get, which
        // blocks until the task is done.
        servers[i]->end();
        const std::string failure = waits[i].get();
        EXPECT_EQ(failure.find("request failed"), 0u) << failure;
        // Without its first letter the word matches both "Timeout" and "timeout".
        EXPECT_EQ(failure.find("imeout"), std::string::npos) << failure;
    }
}

TEST(Http, EveryRequestAndSingleDownloadHasAConnectionOfItsOwn) {
    world().route("/own", {{"body", "x"}});
    world().clearRequests();
    test::TempDir dir;
    net::get(world().url("/own"));
    net::get(world().url("/own"));
    net::download(world().url("/own"), dir.path() / "a");
    net::download(world().url("/own"), dir.path() / "b");
    const auto seen = connectionsOf("/own");
    ASSERT_EQ(seen.size(), 4u);
    // kept counts the requests a connection carried before this one, so 0 for all four means four
    // new connections. Ports are not compared, as the system may hand out the same one again.
    for (const auto& [peer, kept] : seen) EXPECT_EQ(kept, 0) << peer;
}

TEST(Http, SessionKeepsOneConnectionAcrossDownloadsAndRedirects) {
    world().route("/keep/a", {{"body", "first"}});
    world().route("/keep/moved", {{"status", 302}, {"redirect", "/keep/b"}, {"body", "moved"}});
    world().route("/keep/b", {{"body", "second"}});
    world().route("/keep/missing", {{"status", 404}, {"body", "error page"}});
    world().clearRequests();
    test::TempDir dir;
    net::DownloadSession session;
    session.download(world().url("/keep/a"), dir.path() / "a");
    session.download(world().url("/keep/moved"), dir.path() / "b");
    // An error status fails the download but must not cost the connection, which the next download
    // uses again.
    EXPECT_THROW(session.download(world().url("/keep/missing"), dir.path() / "c"), TarnholmError);
    session.download(world().url("/keep/a"), dir.path() / "d");
    EXPECT_EQ(test::readFile(dir.path() / "a"), "first");
    EXPECT_EQ(test::readFile(dir.path() / "b"), "second");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "c"));
    EXPECT_EQ(test::readFile(dir.path() / "d"), "first");
    const auto all = world().requests();
    // Four downloads make five requests, because the redirected one asks for /keep/moved and then
    // /keep/b.
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]["peer"], all[0]["peer"]) << i;
        // On a single connection the count rises by one with each request, so it equals the index:
        // 0 for the first, 4 for the last.
        EXPECT_EQ(all[i]["kept"], static_cast<int>(i));
    }
}

TEST(Http, SessionSendsAgainWhatAKeptConnectionLostBeforeAnswering) {
    world().route("/lost/first", {{"body", "first"}});
    world().route("/lost/again", {{"body", "content"}, {"drop_kept", true}});
    world().route("/lost/never", {{"drop", true}});
    world().clearRequests();
    test::TempDir dir;
    net::DownloadSession session;
    // Opens the connection that the next download finds kept. Without it that request would go out
    // on a new connection and the repeat would not be shown.
    session.download(world().url("/lost/first"), dir.path() / "a");
    session.download(world().url("/lost/again"), dir.path() / "b");
    EXPECT_EQ(test::readFile(dir.path() / "b"), "content");
    const auto seen = connectionsOf("/lost/again");
    ASSERT_EQ(seen.size(), 2u);
    // The same client port as the first download shows that the lost attempt used its connection;
    // the repeat has a count of 0 and so a new one.
    EXPECT_EQ(seen[0].first, connectionsOf("/lost/first")[0].first);
    EXPECT_EQ(seen[0].second, 1);  // on the kept connection, which the server closed
    EXPECT_EQ(seen[1].second, 0);  // sent again on a new one
    // A new connection that closes without an answer is a failure, not sent again.
    EXPECT_THROW(net::download(world().url("/lost/never"), dir.path() / "c"), TarnholmError);
    // A single logged request shows that there was no second attempt.
    EXPECT_EQ(connectionsOf("/lost/never").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "c"));
}
