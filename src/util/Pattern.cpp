#include "util/Pattern.h"

#include "util/Error.h"
#include "util/Owned.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnholm {

namespace {

// A hundred times PCRE2's defaults: expressions that backtrack heavily over a path still
// finish, and only a truly runaway one is given up.
constexpr uint32_t MATCH_LIMIT = 1'000'000'000;
constexpr uint32_t DEPTH_LIMIT = 1'000'000'000;

bool isAsciiLetter(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiAlnum(char c) {
    return isAsciiLetter(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9');
}
char otherCase(char c) {
    return static_cast<char>(c ^ 0x20);
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// Walks an expression once, copying it and rewriting only where letters are literal text.
class Rewriter {
public:
    Rewriter(std::string_view in, bool fold) : in_(in), fold_(fold) {}

    std::string run() {
        while (i_ < in_.size()) step();
        return std::move(out_);
    }

private:
    char at(size_t k) const { return k < in_.size() ? in_[k] : '\0'; }

    // Copies through the first `end` at or after `from` (to the end when there is none).
    void copyThrough(size_t from, char end) {
        const size_t stop = in_.find(end, from);
        const size_t next = stop == std::string_view::npos ? in_.size() : stop + 1;
        out_.append(in_.substr(i_, next - i_));
        i_ = next;
    }
    void copy(size_t length) {
        length = std::min(length, in_.size() - i_);
        out_.append(in_.substr(i_, length));
        i_ += length;
    }

    void step() {
        const char c = in_[i_];
        const char next = at(i_ + 1);
        if (c == '\\') {
            escape();
        } else if (c == '[') {
            characterClass();
        } else if (c == '(' && next != '?' && next != '*') {
            ++captures_;
            open();
            copy(1);
        } else if (c == ')') {
            close();
            copy(1);
        } else if (c == '(' && next == '?') {
            groupHead();
        } else if (c == '(' && next == '*') {
            verb();
        } else if ((c == '^' || c == '$') &&
                   (next == '*' || next == '+' || next == '?' || next == '{')) {
            out_ += std::string("(?:") + c + ")";
            ++i_;
        } else if (fold_ && isAsciiLetter(static_cast<unsigned char>(c))) {
            out_ += {'[', c, otherCase(c), ']'};
            ++i_;
        } else {
            out_ += c;
            ++i_;
        }
    }

    // The length of the escape at i_, its arguments included, so that no letter of "\x4a",
    // "\p{Lu}", "\k<name>" or "\cJ" is taken for literal text.
    size_t escapeLength(size_t at_) const { return std::min(escapeExtent(at_), in_.size() - at_); }
    size_t escapeExtent(size_t at_) const {
        const char d = at(at_ + 1);
        size_t j = at_ + 2;
        auto through = [&](char close) {
            const size_t stop = in_.find(close, j + 1);
            return (stop == std::string_view::npos ? in_.size() : stop + 1) - at_;
        };
        switch (d) {
            case 'x':
                if (at(j) == '{') return through('}');
                while (j < at_ + 4 && hexValue(at(j)) >= 0) ++j;
                return j - at_;
            case 'o':
            case 'N':
                return at(j) == '{' ? through('}') : 2;
            case 'p':
            case 'P':
                return at(j) == '{' ? through('}') : 3;
            case 'c':
                return 3;
            case 'g':
            case 'k':
                if (at(j) == '{') return through('}');
                if (at(j) == '<') return through('>');
                if (at(j) == '\'') return through('\'');
                if (at(j) == '+' || at(j) == '-') ++j;
                while (at(j) >= '0' && at(j) <= '9') ++j;
                return j - at_;
            default:
                if (d >= '0' && d <= '9') {
                    while (j < at_ + 4 && isOctal(at(j))) ++j;
                    return j - at_;
                }
                return 2;
        }
    }

    // The character that the escape at at_ (of length `length`) stands for, when it stands for
    // one: "\x41", "\x{41}", "\o{101}", "\N{U+41}", "\010", "\101" where it is no back
    // reference, and a backslash before a sign.
    std::optional<uint32_t> escapedCharacter(size_t at_, size_t length, bool octal) const {
        if (length < 2) return std::nullopt;
        const char d = at(at_ + 1);
        const std::string_view body = in_.substr(at_ + 2, length - 2);
        auto number = [](std::string_view digits, int base) -> std::optional<uint32_t> {
            uint32_t v = 0;
            for (char c : digits) {
                const int h = hexValue(c);
                if (h < 0 || h >= base || v > 0x10FFFF) return std::nullopt;
                v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(h);
            }
            return v;
        };
        auto braced = [&](std::string_view prefix, int base) -> std::optional<uint32_t> {
            if (body.size() < prefix.size() + 3 || body.front() != '{' || body.back() != '}')
                return std::nullopt;
            if (body.substr(1, prefix.size()) != prefix) return std::nullopt;
            return number(body.substr(1 + prefix.size(), body.size() - 2 - prefix.size()), base);
        };
        if (d == 'x')
            return body.empty() ? 0 : body.front() == '{' ? braced("", 16) : number(body, 16);
        if (d == 'o') return braced("", 8);
        if (d == 'N') return braced("U+", 16);
        if (d == '0' || (octal && isOctal(d))) return number(in_.substr(at_ + 1, length - 1), 8);
        if (d != '\0' && !isAsciiAlnum(d) && static_cast<unsigned char>(d) < 0x80)
            return static_cast<unsigned char>(d);
        return std::nullopt;
    }

    void escape() {
        const char d = at(i_ + 1);
        if (d == 'Q') {
            quoted();
            return;
        }
        if (d >= '1' && d <= '9') {
            // A back reference unless, by the engine's rule, the digits are an octal character.
            size_t k = i_ + 1;
            unsigned n = 0;
            while (k < in_.size() && in_[k] >= '0' && in_[k] <= '9' && n < 1000)
                n = n * 10 + static_cast<unsigned>(in_[k++] - '0');
            if (n < 10 || d >= '8' || n <= captures_) {
                copy(k - i_);
                return;
            }
        }
        const size_t length = escapeLength(i_);
        const auto c = escapedCharacter(i_, length, true);
        if (fold_ && c && isAsciiLetter(*c)) {
            const char letter = static_cast<char>(*c);
            out_ += {'[', letter, otherCase(letter), ']'};
            i_ += length;
            return;
        }
        copy(length);
    }

    // "\Q...\E" outside a class: its letters are literal text too.
    void quoted() {
        if (!fold_) {
            const size_t end = in_.find("\\E", i_ + 2);
            copy(end == std::string_view::npos ? in_.size() - i_ : end + 2 - i_);
            return;
        }
        i_ += 2;
        while (i_ < in_.size()) {
            if (in_.substr(i_, 2) == "\\E") {
                i_ += 2;
                return;
            }
            const char c = in_[i_++];
            if (isAsciiLetter(static_cast<unsigned char>(c)))
                out_ += {'[', c, otherCase(c), ']'};
            else if (!isAsciiAlnum(c) && static_cast<unsigned char>(c) < 0x80)
                out_ += {'\\', c};
            else
                out_ += c;
        }
    }

    // A group keeps the letter-case setting it started with; an option inside it lasts to its end.
    void open() { outerFold_.push_back(fold_); }
    void close() {
        if (outerFold_.empty()) return;
        fold_ = outerFold_.back();
        outerFold_.pop_back();
    }

    // "(?": names, conditions, callouts and option letters are copied as they are; what follows
    // them is an expression again.
    void groupHead() {
        const size_t j = i_ + 2;
        const char e = at(j);
        if (e == '#') {
            copyThrough(j, ')');
        } else if (e == '<' && (at(j + 1) == '=' || at(j + 1) == '!')) {
            open();
            copy(4);
        } else if (e == '<' || (e == 'P' && at(j + 1) == '<')) {
            ++captures_;
            open();
            copyThrough(j, '>');
        } else if (e == 'P' && (at(j + 1) == '=' || at(j + 1) == '>')) {
            copyThrough(j, ')');
        } else if (e == '\'') {
            ++captures_;
            open();
            copyThrough(j + 1, '\'');
        } else if (e == '&') {
            copyThrough(j, ')');
        } else if (e == '(') {
            open();
            // An assertion as the condition is an expression; anything else is a name or number.
            if (at(j + 1) == '?' || at(j + 1) == '*')
                copy(3);
            else
                copyThrough(j + 1, ')');
        } else if (e == 'C') {
            callout(j + 1);
        } else {
            size_t k = j;
            while (k < in_.size() &&
                   (isAsciiAlnum(in_[k]) || in_[k] == '^' || in_[k] == '-' || in_[k] == '+'))
                ++k;
            const std::string_view letters = in_.substr(j, k - j);
            const char end = at(k);
            if ((end == ')' || end == ':') &&
                letters.find_first_not_of("imnsxJU^-") == std::string_view::npos) {
                options(letters, end);
                i_ = k + 1;
            } else if (end == ')') {
                copy(k + 1 - i_);  // a recursion or a call
            } else {
                open();
                copy(k - i_);
            }
        }
    }

    // Option letters: "i" is the letter-case setting, kept here and never handed to the engine,
    // whose caseless mode would fold non-ASCII letters too.
    void options(std::string_view letters, char end) {
        if (end == ':') open();
        std::string kept;
        bool unset = false;
        for (const char c : letters) {
            if (c == '^') fold_ = false;
            if (c == '-') unset = true;
            if (c == 'i')
                fold_ = !unset;
            else
                kept += c;
        }
        // "(?)" stays, so that a quantifier after it is refused as before.
        out_ += "(?" + kept + end;
    }

    void callout(size_t k) {
        static constexpr std::string_view DELIMITERS = "`'\"^%#$";
        const char d = at(k);
        if (d == '{') {
            k = in_.find('}', k);
        } else if (d != '\0' && DELIMITERS.find(d) != std::string_view::npos) {
            // A doubled delimiter stands for itself inside the text.
            for (k = in_.find(d, k + 1); k != std::string_view::npos && at(k + 1) == d;
                 k = in_.find(d, k + 2)) {
            }
        }
        if (k == std::string_view::npos) k = in_.size();
        copyThrough(k, ')');
    }

    // "(*": a backtracking verb's name and mark are copied whole; after an option's or an
    // assertion's name comes an expression.
    void verb() {
        size_t k = i_ + 2;
        while (k < in_.size() && in_[k] != ':' && in_[k] != ')') ++k;
        const std::string_view name = in_.substr(i_ + 2, k - i_ - 2);
        static constexpr std::string_view MARKED[] = {"",       "MARK", "PRUNE", "SKIP",  "THEN",
                                                      "ACCEPT", "FAIL", "F",     "COMMIT"};
        const bool marked =
            std::find(std::begin(MARKED), std::end(MARKED), name) != std::end(MARKED);
        if (at(k) == ':' && !marked) {
            open();
            copy(k + 1 - i_);
        } else
            copyThrough(k, ')');
    }

    // One member of a class: its text and, when it is a single character, that character.
    struct Member {
        std::string_view text;
        std::optional<uint32_t> character;
    };

    Member member() {
        const size_t start = i_;
        const char c = in_[i_];
        if (c == '\\') {
            const size_t length = escapeLength(i_);
            i_ += length;
            return {in_.substr(start, length), escapedCharacter(start, length, true)};
        }
        const auto lead = static_cast<unsigned char>(c);
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
        length = std::min(length, in_.size() - i_);
        uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(in_[i_ + k]) & 0x3F);
        i_ += length;
        return {in_.substr(start, length), value};
    }

    // Other-case letters of lo..hi, for the end of the class.
    void addOtherCase(uint32_t lo, uint32_t hi) {
        if (!fold_) return;
        static constexpr std::pair<uint32_t, uint32_t> LETTERS[] = {{'A', 'Z'}, {'a', 'z'}};
        for (const auto& [first, last] : LETTERS) {
            const uint32_t a = std::max(lo, first), b = std::min(hi, last);
            if (a > b) continue;
            extra_ += otherCase(static_cast<char>(a));
            if (b > a) {
                extra_ += '-';
                extra_ += otherCase(static_cast<char>(b));
            }
        }
    }

    // The end of a POSIX class name ("[:alpha:]") that starts at k, by the engine's own test;
    // npos when there is none there.
    size_t posixEnd(size_t k) const {
        const char kind = at(k + 1);
        if (at(k) != '[' || (kind != ':' && kind != '.' && kind != '='))
            return std::string_view::npos;
        for (size_t p = k + 2; p < in_.size(); ++p) {
            if (in_[p] == '\\' && (at(p + 1) == ']' || at(p + 1) == '\\'))
                ++p;
            else if ((in_[p] == '[' && at(p + 1) == kind) || in_[p] == ']')
                return std::string_view::npos;
            else if (in_[p] == kind && at(p + 1) == ']')
                return p + 2;
        }
        return std::string_view::npos;
    }

    // A class keeps its members; the other case of each ASCII letter in it goes at its end.
    void characterClass() {
        if (posixEnd(i_) != std::string_view::npos) {
            // The engine refuses a POSIX name outside a class; it is left for it to say so.
            copy(posixEnd(i_) - i_);
            return;
        }
        extra_.clear();
        out_ += '[';
        ++i_;
        if (at(i_) == '^') {
            out_ += '^';
            ++i_;
        }
        bool first = true;
        while (i_ < in_.size()) {
            const char c = in_[i_];
            if (c == ']' && !first) break;
            if (c == '\\' && (at(i_ + 1) == 'Q' || at(i_ + 1) == 'E')) {
                // Quoting marks are no members: a "]" after "[\E" is still the first.
                if (quotedInClass()) first = false;
                continue;
            }
            first = false;
            if (const size_t end = posixEnd(i_); end != std::string_view::npos) {
                posixClass(end);
                continue;
            }
            if (c == '-' && at(i_ + 1) == ']' && fold_) {
                // Keeps a trailing hyphen literal once more members follow it.
                out_ += "\\-";
                ++i_;
                continue;
            }
            const Member low = member();
            out_.append(low.text);
            if (low.character && at(i_) == '-' && i_ + 1 < in_.size() && at(i_ + 1) != ']' &&
                posixEnd(i_ + 1) == std::string_view::npos) {
                out_ += '-';
                ++i_;
                const Member high = member();
                out_.append(high.text);
                if (high.character) {
                    addOtherCase(*low.character, *high.character);
                    continue;
                }
            }
            if (low.character) addOtherCase(*low.character, *low.character);
        }
        if (i_ < in_.size()) {
            out_ += extra_;
            out_ += ']';
            ++i_;
        }
    }

    void posixClass(size_t end) {
        const size_t length = end - i_;
        const std::string_view name = in_.substr(i_, length);
        if (name == "[:upper:]" || name == "[:lower:]") {
            addOtherCase('A', 'Z');
            addOtherCase('a', 'z');
        }
        copy(length);
    }

    // Returns whether the quoted text held any character.
    bool quotedInClass() {
        const bool quote = in_[i_ + 1] == 'Q';
        i_ += 2;
        const size_t start = i_;
        while (quote && i_ < in_.size()) {
            if (in_.substr(i_, 2) == "\\E") {
                i_ += 2;
                return i_ - 2 > start;
            }
            const char c = in_[i_++];
            if (!isAsciiAlnum(c) && static_cast<unsigned char>(c) < 0x80)
                out_ += {'\\', c};
            else
                out_ += c;
            if (isAsciiLetter(static_cast<unsigned char>(c)))
                addOtherCase(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
        }
        return i_ > start;
    }

    std::string_view in_;
    bool fold_;
    size_t i_ = 0;
    unsigned captures_ = 0;        // capture groups opened so far
    std::vector<bool> outerFold_;  // the setting outside each open group
    std::string out_;
    std::string extra_;
};

}  // namespace

struct Pattern::Code {
    util::Owned<pcre2_code, pcre2_code_free> code;
    util::Owned<pcre2_match_context, pcre2_match_context_free> context;
};

std::string Pattern::engineForm(const std::string& expression, LetterCase letterCase) {
    return Rewriter(expression, letterCase == LetterCase::IgnoreAscii).run();
}

Pattern::Pattern(const std::string& expression, LetterCase letterCase)
    : expression_(expression), code_(std::make_unique<Code>()) {
    const std::string compiled = engineForm(expression, letterCase);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled.data()), compiled.size(),
                                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset,
                                    nullptr));
    if (!code_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        throw TarnholmError("\"" + expression + "\" is not a valid regular expression: " +
                            reinterpret_cast<const char*>(message));
    }
    code_->context.reset(pcre2_match_context_create(nullptr));
    if (!code_->context) throw TarnholmError("out of memory");
    pcre2_set_match_limit(code_->context.get(), MATCH_LIMIT);
    pcre2_set_depth_limit(code_->context.get(), DEPTH_LIMIT);
}

Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

bool Pattern::find(const std::string& text) const {
    return match(text, 0);
}

bool Pattern::matchesWhole(const std::string& text) const {
    return match(text, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

bool Pattern::match(const std::string& text, unsigned options) const {
    util::Owned<pcre2_match_data, pcre2_match_data_free> data(
        pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
    if (!data) throw TarnholmError("out of memory");
    const int rc = pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                               text.size(), 0, options, data.get(), code_->context.get());
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw TarnholmError("\"" + expression_ +
                        "\" could not finish matching: " + reinterpret_cast<const char*>(message));
}

}  // namespace tarnholm
