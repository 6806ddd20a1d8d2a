#include "net/Http.h"
#include "support/World.h"
#include "util/Error.h"

#include <gtest/gtest.h>

using namespace tarnholm;
using tarnholm::test::World;
using nlohmann::json;

namespace {
World& world() { return tarnholm::test::sharedWorld(); }
}  // namespace

TEST(Http, RequestSendsHeadersInOrderAndReadsAnswer) {
    world().route("POST /echo", {{"status", 201}, {"headers", {{"X-Answer", "yes"}}}, {"body", "ok"}});
    const auto r = net::request("POST", world().url("/echo"),
                                {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                                std::string("{\"a\":1}"));
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.header("x-answer").value_or(""), "yes");
    const auto seen = world().requestsTo("/echo").back();
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["body"], "{\"a\":1}");
    std::vector<std::string> names;
    for (auto& h : seen["headers"]) names.push_back(h[0]);
    const auto ct = std::find(names.begin(), names.end(), "Content-Type");
    const auto ac = std::find(names.begin(), names.end(), "Accept");
    ASSERT_NE(ct, names.end());
    ASSERT_NE(ac, names.end());
    EXPECT_LT(ct, ac);
    for (auto& n : names) EXPECT_NE(n, "Expect");
}

TEST(Http, RequestDoesNotFollowRedirects) {
    world().route("/moved", {{"status", 302}, {"redirect", "{base}/target"}, {"body", "moved"}});
    world().route("/target", {{"body", "target"}});
    const auto r = net::get(world().url("/moved"));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.body, "moved");
}

TEST(Http, FailuresWithoutAnAnswerThrow) {
    const std::string cases[] = {
        "ftp://127.0.0.1/x",                    // scheme other than http/https
        "https://127.0.0.1:1/x",                // nothing listens
        "https://localhost.invalid./x",         // no such host
    };
    for (const auto& url : cases) EXPECT_THROW(net::get(url), TarnholmError) << url;
}

TEST(Http, UntrustedCertificateFails) {
    // Without the world's CA the same server is not trusted.
    const std::string url = world().url("/x");
    unsetenv("TARNHOLM_ENDPOINTS");
    EXPECT_THROW(net::get(url), TarnholmError);
    world().useInThisProcess();
    EXPECT_NO_THROW(net::get(world().url("/x")));
}

TEST(Http, DownloadFollowsSameSchemeRedirectsOnly) {
    test::TempDir dir;
    world().route("/dl/a", {{"status", 301}, {"redirect", "/dl/b"}, {"body", "redirect body"}});
    world().route("/dl/b", {{"body", "content"}});
    world().route("/dl/cross", {{"status", 302}, {"redirect", "{http_base}/dl/b"}, {"body", "cross body"}});
    net::download(world().url("/dl/a"), dir.path() / "a");
    EXPECT_EQ(test::readFile(dir.path() / "a"), "content");
    // A redirect to another scheme is not followed: its own body is what arrives...
    net::download(world().url("/dl/cross"), dir.path() / "cross");
    EXPECT_EQ(test::readFile(dir.path() / "cross"), "cross body");
    // ...unless only https will do, and then it fails.
    EXPECT_THROW(net::download(world().url("/dl/cross"), dir.path() / "c2", {.httpsOnly = true}),
                 TarnholmError);
    EXPECT_THROW(net::download(world().httpBase() + "/dl/b", dir.path() / "c3", {.httpsOnly = true}),
                 TarnholmError);
}

TEST(Http, FailedDownloadLeavesExistingFileUntouched) {
    test::TempDir dir;
    const auto target = dir.path() / "update.zip";
    test::writeFile(target, "older");
    for (int status : {400, 404, 500}) {
        world().route("/dl/fail", {{"status", status}, {"body", "error page"}});
        EXPECT_THROW(net::download(world().url("/dl/fail"), target), TarnholmError) << status;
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
    EXPECT_EQ(net::schemeOf("HTTPS://x"), "https");
    EXPECT_EQ(net::schemeOf("C:\\x"), "c");  // a drive letter reads as a scheme, as in a URI
}
