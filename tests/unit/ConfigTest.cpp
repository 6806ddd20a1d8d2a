/*
 * Checks that endpoints() takes a host from the JSON file named by TARNHOLM_ENDPOINTS and falls
 * back to the built-in hosts when that file is malformed or nested too deeply.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/Config.h"
#include "support/DeepJson.h"
#include "support/TestDirs.h"

using namespace tarnholm;

TEST(Config, AnEndpointsFileThatCannotBeReadKeepsTheBuiltInValues) {
    // Cleared first, so that builtIn holds the launcher's own values and not those of an inherited
    // file.
    unsetenv("TARNHOLM_ENDPOINTS");
    const config::Endpoints builtIn = config::endpoints();
    const std::string member = R"("status_host":"127.0.0.1:8443")";
    const struct {
        const char* what;
        std::string content;
        const char* statusHost;  // nullptr: the built-in one
    } cases[] = {
        {"readable", "{" + member + "}", "127.0.0.1:8443"},
        {"not JSON", "{" + member, nullptr},
        {"nested too deeply", test::withDeepMember(member), nullptr},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        const auto file = dir.path() / ("endpoints" + std::to_string(n++) + ".json");
        test::writeFile(file, c.content);
        setenv("TARNHOLM_ENDPOINTS", file.c_str(), 1);
        const config::Endpoints e = config::endpoints();
        EXPECT_EQ(e.statusHost, c.statusHost ? c.statusHost : builtIn.statusHost) << c.what;
        // The readable file names status_host alone, so the account host stays built in there too.
        EXPECT_EQ(e.accountHost, builtIn.accountHost) << c.what;
    }
    unsetenv("TARNHOLM_ENDPOINTS");
}
