/*
 * Runs the string helpers of Updater over tables of input and expected output: ignore patterns
 * turned into expressions, checksums written and compared, and file paths made into addresses. The
 * tests share no state and touch neither disk nor network, so they can run in any order. The
 * pattern table checks each expression twice, as text and by searching sample paths with its
 * compiled form.
 */
#include <gtest/gtest.h>

#include "services/Updater.h"
#include "util/Error.h"

using tarnholm::TarnholmError;
using tarnholm::Updater;

// A pattern gets ^ in front and $ behind, a slash or backslash becomes an escaped backslash, and
// ** becomes [\s\S]* with no $ after it. Other characters pass through unescaped, so the dot in
// options.txt stands for one arbitrary character.
TEST(UpdaterPattern, IgnorePatternTable) {
    struct Case {
        std::string pattern, expression;
        std::vector<std::string> finds, missesOn;
    };
    const Case cases[] = {
        {"options.txt", "^options.txt$", {"OPTIONS.TXT", "options.txt"}, {"config\\options.txt"}},
        {"config/**",
         "^config\\\\[\\s\\S]*",
         {"config\\sub\\a.cfg", "CONFIG\\x"},
         {"myconfig\\a.cfg"}},
        {"mods/*.jar", "^mods\\\\*.jar$", {"modsxjar", "mods\\\\\\xjar"}, {"mods\\a.jar"}},
        // The anchor with a quantifier anchors nothing.
        {"*.log", "^*.log$", {"logs\\latest.log", "backlog"}, {"latest.log.1"}},
        {"saves\\**", "^saves\\\\[\\s\\S]*", {"saves\\w\\level.dat"}, {"saves"}},
        {"[^x]*.txt", "^[^x]*.txt$", {"a.txt", "ab\\c.txt"}, {"x.txt"}},
        {"^+a$*", "^^+a$*$", {"a", "A"}, {"ba"}},
        // only ASCII letters fold
        {"\xC3\x89.txt", "^\xC3\x89.txt$", {"\xC3\x89.TXT"}, {"\xC3\xA9.txt"}},
        {"\xC3\x84/**", "^\xC3\x84\\\\[\\s\\S]*", {"\xC3\x84\\x"}, {"\xC3\xA4\\x"}},
        {"\xC5\xBF.txt", "^\xC5\xBF.txt$", {"\xC5\xBF.TXT"}, {"s.txt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Updater::replacePattern(c.pattern), c.expression) << c.pattern;
        const auto p = Updater::compileIgnorePattern(c.pattern);
        EXPECT_EQ(p.expression(), c.expression);
        // find searches within the path, so whatever anchoring there is comes from the expression.
        // In "backlog", ^*.log$ skips its anchor, takes k for the dot and then finds log at the
        // end.
        for (const auto& f : c.finds) EXPECT_TRUE(p.find(f)) << c.pattern << " on " << f;
        for (const auto& f : c.missesOn) EXPECT_FALSE(p.find(f)) << c.pattern << " on " << f;
    }
}

TEST(UpdaterPattern, InvalidExpressionThrows) {
    // An unclosed group, an unclosed class and a range that runs backwards.
    for (const char* p : {"mods/(", "a[b", "x{2,1}"})
        EXPECT_THROW(Updater::compileIgnorePattern(p), TarnholmError) << p;
}

TEST(UpdaterPattern, ChecksumTextDropsLeadingZeros) {
    // The first byte, 0x0d, gives up its zero, leaving 31 digits; the zero inside 0x0c stays.
    const unsigned char zeroLed[16] = {0x0d, 0x7d, 0x35, 0xe1, 0xcf, 0x3a, 0xb4, 0xb1,
                                       0x3d, 0xa4, 0xca, 0x22, 0xcb, 0x0c, 0x17, 0x36};
    const unsigned char small[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xab};
    // All zeros must still leave one digit.
    const unsigned char zero[16] = {};
    EXPECT_EQ(Updater::checksumText(zeroLed), "d7d35e1cf3ab4b13da4ca22cb0c1736");
    EXPECT_EQ(Updater::checksumText(small), "1ab");
    EXPECT_EQ(Updater::checksumText(zero), "0");
}

TEST(UpdaterPattern, ChecksumsCompareIgnoringCaseAndLeadingZeros) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // Only leading zeros are ignored, so 10 and 1 differ, and an empty text is not a zero
    // checksum.
    const Case cases[] = {
        {"d7d35e1cf3ab4b13da4ca22cb0c1736", "0d7d35e1cf3ab4b13da4ca22cb0c1736", true},
        {"d7d35e1cf3ab4b13da4ca22cb0c1736", "0D7D35E1CF3AB4B13DA4CA22CB0C1736", true},
        {"0", "00000000000000000000000000000000", true},
        {"1ab", "1ac", false},
        {"", "0", false},
        {"10", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::sameChecksum(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(UpdaterPattern, FileAddressEncoding) {
    // A blank becomes %20 rather than +, a backslash becomes a slash, and the two bytes of a
    // non-ASCII letter are escaped one by one.
    const std::pair<std::string, std::string> cases[] = {
        {"resourcepacks\\My Pack.zip", "resourcepacks/My%20Pack.zip"},
        {"a+b~c\xC3\xA9.txt", "a%2Bb%7Ec%C3%A9.txt"},
        {"x*-_.y", "x*-_.y"},
        {"100%\\a=b&c#d?", "100%25/a%3Db%26c%23d%3F"},
        {"config/a.cfg", "config/a.cfg"},
    };
    for (const auto& [path, encoded] : cases)
        EXPECT_EQ(Updater::fileAddress("https://h/files/", path), "https://h/files/" + encoded)
            << path;
}
