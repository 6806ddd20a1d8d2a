/*
 * Checks the regular expression wrapper, whose letter-case folding covers ASCII letters only, on
 * top of an engine that works in Unicode. Pattern rewrites an expression into an engine form
 * before compiling it, and the tables probe that rewriting: what must fold, what must stay
 * untouched and what must be refused. Table tests go through check, which compiles each row and
 * searches its sample texts. The last tests cover whole-text matching, invalid expressions, engine
 * limits and broken UTF-8.
 */
#include <gtest/gtest.h>

#include "util/Error.h"
#include "util/Pattern.h"

using tarnholm::Pattern;
using tarnholm::TarnholmError;

namespace {

struct Case {
    std::string expression;
    std::vector<std::string> finds, missesOn;
};

// The array is taken by reference so that N is deduced from the table. The trace shows the
// rewritten expression next to the given one, which tells a wrong rewrite from a wrong
// expectation. A row that doesn't compile ends check through ASSERT_NO_THROW, so the rows after it
// are not run. Samples are searched with find, so a row needs its own "^" and "$" to cover a whole
// text.
template <size_t N>
void check(const Case (&cases)[N], Pattern::LetterCase letterCase) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression + " as " + Pattern::engineForm(c.expression, letterCase));
        std::unique_ptr<Pattern> p;
        ASSERT_NO_THROW(p = std::make_unique<Pattern>(c.expression, letterCase));
        for (const auto& t : c.finds) EXPECT_TRUE(p->find(t)) << t;
        for (const auto& t : c.missesOn) EXPECT_FALSE(p->find(t)) << t;
    }
}

const std::string KELVIN = "\xE2\x84\xAA";  // U+212A, a capital K under Unicode case folding
const std::string LONG_S = "\xC5\xBF";      // U+017F, an s under Unicode case folding

}  // namespace

TEST(Pattern, IgnoreAsciiFoldsOnlyAsciiLetters) {
    const Case cases[] = {
        {"^options\\.txt$", {"OPTIONS.TXT", "Options.Txt"}, {"options_txt"}},
        {"^\xC3\xA9\\.txt$", {"\xC3\xA9.TXT"}, {"\xC3\x89.txt"}},      // é, not É
        {"^\xC3\x84\\\\[\\s\\S]*", {"\xC3\x84\\x"}, {"\xC3\xA4\\x"}},  // Ä/**, not ä
        {"^" + LONG_S + "\\.txt$", {LONG_S + ".txt"}, {"s.txt", "S.txt"}},
        {"^s\\.txt$", {"S.txt"}, {LONG_S + ".txt"}},
        {"^k$", {"k", "K"}, {KELVIN}},
        {"^K$", {"k"}, {KELVIN}},
        {"^[k]$", {"K"}, {KELVIN}},
        // "." and classes take whole characters of a non-ASCII name
        {"^.\\.txt$", {"\xC3\xA9.txt", "\xE9\x81\x8A.txt"}, {}},
        {"^..\\.txt$", {}, {"\xC3\xA9.txt"}},
        {"^[^a]\\.txt$", {"\xC3\xA9.txt"}, {"A.txt"}},
        {"^[\xC3\xA9]$", {"\xC3\xA9"}, {"\xC3\x89"}},
        {"^[\xC3\xA0-\xC3\xBF]$", {"\xC3\xA9"}, {"\xC3\x89", "a"}},  // à-ÿ holds é, not É
    };
    check(cases, Pattern::LetterCase::IgnoreAscii);
}

TEST(Pattern, IgnoreAsciiInClasses) {
    // Folding has to happen before negation: [^a-c] must reject "B" as well as "b". A range is
    // folded by the letters inside it, so X-b gains z through Z and A through a. [:upper:] accepts
    // "a", while \p{Lu} still refuses é.
    const Case cases[] = {
        {"^[a-c]$", {"B", "b", "a", "C"}, {"d", "D"}},
        {"^[^a-c]$", {"d", "\xC3\xA9"}, {"B", "b"}},
        {"^[X-b]$", {"z", "A", "_", "B", "x"}, {"c", "W"}},  // X..b is X-Z, [ to `, a, b
        {"^[\\x41-\\x43]$", {"b"}, {"d"}},
        {"^[\\x{62}]$", {"B"}, {"a"}},
        {"^[a-]$", {"A", "-"}, {"b"}},
        {"^[]a]$", {"]", "A"}, {"b"}},
        {"^[\\Qa-\\E]$", {"A", "-"}, {"b"}},
        {"^[\\d]$", {"7"}, {"d", "D"}},
        {"^[\\w.]+$", {"Ab_1.x"}, {"\xC3\xA9"}},
        {"^[[:upper:]]$", {"a", "Q"}, {"1"}},
        {"^[[:digit:]x]$", {"X", "3"}, {"d"}},
        {"^[\\p{Lu}]$", {"\xC3\x89"}, {"\xC3\xA9"}},
    };
    check(cases, Pattern::LetterCase::IgnoreAscii);
}

// Letters that are not literal text (escapes, names, options, verbs) stay as they are.
TEST(Pattern, IgnoreAsciiLeavesEscapesAndNamesWhole) {
    // An escape that denotes a letter folds like that letter, so \x41 finds "a". In \Qa\E+ the
    // quantifier applies to the quoted a, and x{ab} holds literal braces because they form no
    // count. The atomic group (?>ab|a) keeps "ab" once taken, which leaves no b for the rest. The
    // back reference rows repeat the captured text in the same letter case, so they do not settle
    // whether "aA" would match.
    const Case cases[] = {
        {"^\\d+$", {"123"}, {"d", "D", "12a"}},
        {"^\\D$", {"x"}, {"1"}},
        {"^\\x41$", {"A", "a"}, {"B", "x41"}},
        {"^\\x{61}b\\N{U+63}$", {"ABC"}, {"x{61}b"}},
        {"^\\o{101}$", {"a"}, {"b"}},
        {"^\\101$", {"a", "A"}, {"b"}},
        {"^(a)\\1\\11$", {"AA\t"}, {"Aa1"}},  // a back reference, then an octal tab
        {"^\\p{Lu}$", {"\xC3\x89", "A"}, {"\xC3\xA9", "a"}},
        {"^\\pL$", {"\xC3\xA9"}, {"1"}},
        {"^\\P{L}$", {"1"}, {"a"}},
        {"^a\\sb$", {"A b"}, {"Asb"}},
        {"\\bfoo\\b", {"a FOO b"}, {"afoob"}},
        {"^\\cJ$", {"\n"}, {"J", "j"}},
        {"^(?<name>ab)\\k<name>$", {"abab", "ABAB"}, {"abba"}},
        {"^(?P<Name>x)(?P=Name)$", {"XX"}, {"xy"}},
        {"^(?'q'x)\\k{q}\\g{q}\\g1\\k'q'$", {"xxxxx"}, {"x"}},
        {"^(?<y>a)(?(<y>)b|c)$", {"AB"}, {"ac"}},
        {"^(?(DEFINE)(?<d>z))(?&d)$", {"Z"}, {"y"}},
        {"^(?|(a)|(b))\\1$", {"aa", "BB"}, {"ab"}},
        {"^a(?=b)", {"AB"}, {"ac"}},
        {"^a(?<!x)b", {"AB"}, {}},
        {"^(?>ab|a)b$", {}, {"ab"}},
        {"^(?#a comment with letters)x$", {"X"}, {"a"}},
        {"^\\Qa.b*\\E$", {"A.B*", "a.b*"}, {"axb", "a.bb"}},
        {"^\\Qa\\E+$", {"aAa"}, {"b"}},
        {"^x(*SKIP)(*MARK:Name)y$", {"XY"}, {"xz"}},
        {"^(*positive_lookahead:ab)a", {"AB"}, {"ac"}},
        {"^(?C1)a(?C\"Tag\")b$", {"AB"}, {}},
        {"^a{2,3}$", {"aA", "AAA"}, {"a", "aaaa"}},
        {"^x{ab}$", {"X{AB}"}, {"xx"}},
    };
    check(cases, Pattern::LetterCase::IgnoreAscii);
}

// "(?i)" and "(?-i)" switch the ASCII-only folding for the rest of their group.
TEST(Pattern, InlineLetterCaseOptions) {
    // In "^(a(?-i)b)c$" the switch ends with its group: b must be lower case, but c folds again,
    // hence "AbC" is found and "ABc" is not.
    const Case ignoring[] = {
        {"^(?-i)ab$", {"ab"}, {"AB", "aB"}},
        {"^(a(?-i)b)c$", {"AbC", "abc"}, {"ABc"}},
        {"^(?-i:a)b$", {"aB"}, {"Ab"}},
        {"^(?x-i: a b )c$", {"abC"}, {"Abc"}},
        {"^(?i:\xC3\xA9)$", {"\xC3\xA9"}, {"\xC3\x89"}},
        {"^(?-i)[a-c](?i)[a-c]$", {"aB"}, {"Ab"}},
    };
    check(ignoring, Pattern::LetterCase::IgnoreAscii);
    // Folding switched on inside an exact pattern must still stop at ASCII. "(?^)" puts the
    // options back to their defaults, so the b after it is exact.
    const Case exact[] = {
        {"^(?i)k$", {"K", "k"}, {KELVIN}},
        {"^(?i)\xC3\xA9$", {"\xC3\xA9"}, {"\xC3\x89"}},
        {"^(?i:a)(?^)b$", {"Ab"}, {"aB"}},
    };
    check(exact, Pattern::LetterCase::Exact);
}

TEST(Pattern, AnchorWithQuantifierAnchorsNothing) {
    // A quantifier that allows zero repeats makes the anchor optional, so "^*.log$" finds
    // "backlog" while its plain "$" still rejects "latest.log.1". "^+" needs one repeat and goes
    // on anchoring, which is why "ba" is a miss. The "(?:" sample would match if a group were
    // written into the class in place of its "^" or "$".
    const Case cases[] = {
        {"^*.log$", {"logs\\latest.log", "backlog", "BACKLOG"}, {"latest.log.1"}},
        {"^+a$*", {"a", "ab"}, {"ba"}},
        {"a$?b", {"ab"}, {"a"}},
        {"^{2}x", {"x"}, {}},
        // In a class and after a backslash, "^" and "$" are characters.
        {"^[$^]+$", {"$^$"}, {"(?:"}},
        {"\\^*x", {"^^x", "x"}, {}},
    };
    check(cases, Pattern::LetterCase::IgnoreAscii);
}

TEST(Pattern, ExactKeepsLetterCase) {
    const Case cases[] = {
        {"^10\\.0A", {"10.0A"}, {"10.0a"}},
        {"^*10\\.[\\s\\S]*", {"10.0"}, {}},
        {"[a-c]", {"b"}, {"B"}},
        {"\\Qx.Y\\E", {"x.Y"}, {"X.y", "xzY"}},
        {"^k$", {"k"}, {"K", KELVIN}},
    };
    check(cases, Pattern::LetterCase::Exact);
}

TEST(Pattern, MatchesWholeNeedsTheWholeText) {
    // The first alternative already matches the "1" of "10.0". A whole match must go on to the
    // second one instead of settling for that shorter match.
    const Pattern p("1|10\\.0", Pattern::LetterCase::Exact);
    EXPECT_TRUE(p.matchesWhole("10.0"));
    EXPECT_TRUE(p.matchesWhole("1"));
    EXPECT_FALSE(p.matchesWhole("10.0.1"));
    EXPECT_TRUE(p.find("10.0.1"));
}

TEST(Pattern, InvalidExpressionsThrow) {
    // In turn: an open group, an open class, a reversed count, a lone backslash, a reference to an
    // unknown group and a cut-off UTF-8 sequence.
    for (const char* e : {"(", "a[b", "x{2,1}", "\\", "(?<n>a)\\k<m>", "\xC3"}) {
        for (const auto letterCase : {Pattern::LetterCase::Exact, Pattern::LetterCase::IgnoreAscii})
            EXPECT_THROW(Pattern(e, letterCase), TarnholmError) << e;
    }
}

// Heavy backtracking finishes; what the engine still gives up on is neither found nor not found.
TEST(Pattern, HeavyBacktrackingFinishesAndGivingUpThrows) {
    // Thirty letters can be split into ones and twos in 1,346,269 ways, and as no c follows, the
    // first alternative fails on them all before ".*keep$" gets its turn.
    const std::string path = std::string(30, 'a') + "keep";
    for (const auto letterCase : {Pattern::LetterCase::Exact, Pattern::LetterCase::IgnoreAscii}) {
        const Pattern heavy("^(a|aa)*c|.*keep$", letterCase);
        EXPECT_TRUE(heavy.find(path));
        EXPECT_TRUE(heavy.matchesWhole(path));
        // The pattern recurses into itself without consuming a character, so it can never finish.
        // Reporting "not found" here would hide that the engine gave up.
        const Pattern loop("^(?R)$", letterCase);
        EXPECT_THROW(loop.find("x"), TarnholmError);
        EXPECT_THROW(loop.matchesWhole("x"), TarnholmError);
    }
}

// A name that is not valid UTF-8 does not match where it is broken, and is no failure.
TEST(Pattern, SubjectThatIsNotUtf8) {
    // The literals below are split after \xFF because a following c would be read as another
    // hexadecimal digit of the escape.
    const Pattern p("^a.c$", Pattern::LetterCase::IgnoreAscii);
    EXPECT_FALSE(
        p.find("a\xFF"
               "c"));
    // A broken byte earlier in the text must not keep the intact part after it from being
    // searched, with folding still in force.
    EXPECT_TRUE(Pattern("c$", Pattern::LetterCase::IgnoreAscii)
                    .find("a\xFF"
                          "C"));
}
