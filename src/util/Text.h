#pragma once
#include <string>
#include <string_view>

namespace tarnholm::text {

// Bytes as UTF-8 text; every ill-formed sequence becomes U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Unicode-aware comparison that ignores letter case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

std::string toLowerAscii(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// s without the blanks, tabs and line breaks at either end.
std::string trim(std::string_view s);

// HTML form encoding of UTF-8 text: letters, digits and ".-*_" stay, a blank becomes "+",
// every other byte "%XX" (upper-case hex).
std::string formEncode(std::string_view s);

}  // namespace tarnholm::text
