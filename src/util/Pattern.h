#pragma once
#include <memory>
#include <string>

namespace tarnholm {

// A regular expression of the backtracking kind that the manifests and version descriptions are
// written in, compiled once for PCRE2 with UTF-8 subjects: "." and classes take whole characters,
// and a subject that is not valid UTF-8 simply does not match where it is broken.
class Pattern {
public:
    enum class LetterCase {
        Exact,
        // A-Z and a-z match either case; every other character, non-ASCII letters included,
        // only itself.
        IgnoreAscii,
    };

    // Throws TarnholmError when the expression does not compile.
    Pattern(const std::string& expression, LetterCase letterCase);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    // True when the expression matches somewhere in text.
    bool find(const std::string& text) const;
    // True when the expression matches the whole of text.
    bool matchesWhole(const std::string& text) const;
    // Both throw TarnholmError when the engine gives up (its match or depth limit, memory): such a
    // text is neither found nor not found.

    const std::string& expression() const { return expression_; }

    // The expression as the engine is given it. The manifests' engine accepts a quantifier right
    // after "^" or "$" and repeats the anchor; PCRE2 refuses that, and the anchor in a group of
    // its own means the same. PCRE2 has no caseless mode limited to ASCII, so IgnoreAscii spells
    // each ASCII letter in both cases instead.
    static std::string engineForm(const std::string& expression, LetterCase letterCase);

private:
    bool match(const std::string& text, unsigned options) const;

    struct Code;
    std::string expression_;
    std::unique_ptr<Code> code_;
};

}  // namespace tarnholm
