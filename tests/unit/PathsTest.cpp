/*
 * Checks the path helpers and the Windows command-line quoting as pure text functions, without
 * touching the file system. Paths are held in Windows form with backslashes, and fromNative and
 * toNative cross over to the platform's form. Most tests are tables of input and expected output,
 * with the input printed on a mismatch.
 */
#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "platform/Paths.h"

using namespace tarnholm;

// A drive root already ends in its separator: join must not add a second one, and parent must keep
// it, since "C:" alone means another folder.
TEST(Paths, JoinAndParentKeepWindowsForm) {
    EXPECT_EQ(paths::join("C:\\Games\\Tarnholm", "data"), "C:\\Games\\Tarnholm\\data");
    EXPECT_EQ(paths::join("C:\\", "data"), "C:\\data");
    EXPECT_EQ(paths::parent("C:\\Games\\Tarnholm\\launcher.exe"), "C:\\Games\\Tarnholm");
    EXPECT_EQ(paths::parent("C:\\launcher.exe"), "C:\\");
    EXPECT_EQ(paths::parent("\\tmp\\launcher"), "\\tmp");
}

TEST(Paths, NormalFormTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\Games\\Tarnholm", "C:\\Games\\Tarnholm"},
        {"C:/Games/Tarnholm/", "C:\\Games\\Tarnholm"},
        {"C:\\Games\\\\Tarnholm\\\\", "C:\\Games\\Tarnholm"},
        {"C:\\", "C:\\"},  // the drive's root keeps its separator
        {"C://", "C:\\"},
        {"C:", "C:"},  // the drive's current folder: another place than its root
        {"c:a\\b\\", "c:a\\b"},
        {"\\\\server\\share\\dir\\", "\\\\server\\share\\dir"},  // a network share stays one
        {"//server//share", "\\\\server\\share"},
        {"\\\\\\server\\share", "\\\\server\\share"},
        {"\\\\", "\\\\"},
        {"\\", "\\"},
        {"/", "\\"},
        {"\\tmp\\\\x\\", "\\tmp\\x"},
        {"a\\.\\b\\..\\c", "a\\.\\b\\..\\c"},  // "." and ".." are names like any other
        {"..\\", ".."},
        {".", "."},
        {"", ""},
        {"minecraft\\", "minecraft"},  // an empty manifest value names the folder itself
    };
    for (const auto& c : cases) EXPECT_EQ(paths::normalForm(c.in), c.out) << c.in;
}

TEST(Paths, NativeRoundTrip) {
    // The blank, the non-ASCII letters, "+" and "%" must come back unchanged, so neither direction
    // may escape them.
    const std::string native = "/tmp/a b/遊戲+%/x";
    EXPECT_EQ(paths::toNative(paths::fromNative(native)), native);
    EXPECT_EQ(paths::fromNative("/tmp/x"), "\\tmp\\x");
}

TEST(Paths, ResolveRelative) {
    struct Case {
        const char* in;
        bool ok;
        std::vector<std::string> names;
    };
    // In "a/./b/../c" the ".." removes b and leaves a, c. In "a/../../x" the second ".." has
    // nothing left to remove, so the whole path is refused.
    const Case cases[] = {
        {"a/b\\c", true, {"a", "b", "c"}}, {"a/./b/../c", true, {"a", "c"}}, {"../x", false, {}},
        {"a/../../x", false, {}},          {"a//b/", true, {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(paths::resolveRelative(c.in, names), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(names, c.names) << c.in;
        }
    }
}

TEST(CommandLine, WindowsQuotingTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Backslashes are doubled only in front of a quote, the closing one included. Two backslashes
    // and a quote therefore become four, then \". The path without blanks gets no quotes and keeps
    // its single trailing backslash.
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\path with\\", "\"C:\\path with\\\\\""},
        {"C:\\no\\blank\\", "C:\\no\\blank\\"},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::quoteWindowsArgument(c.in), c.out) << c.in;
    EXPECT_EQ(platform::buildWindowsCommandLine("C:\\Program Files\\java.exe", {"-cp", "a;b", ""}),
              "\"C:\\Program Files\\java.exe\" -cp a;b \"\"");
}
