/*
 * Builds a Windows command line out of separate elements: every element is quoted on its own, then
 * joined with one blank, so a blank inside an element stays distinct from one between two.
 */
#include "platform/CommandLine.h"

namespace tarnholm::platform {

std::string quoteWindowsArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // Twice the pending backslashes, plus one for the quote: one backslash before a quote
            // goes out as three.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
            backslashes = 0;
        } else {
            out.append(backslashes, '\\');
            out += c;
            backslashes = 0;
        }
    }
    // Backslashes before the closing quote would escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string buildWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& args) {
    std::string line = quoteWindowsArgument(program);
    for (const auto& a : args) {
        line += ' ';
        line += quoteWindowsArgument(a);
    }
    return line;
}

}  // namespace tarnholm::platform
