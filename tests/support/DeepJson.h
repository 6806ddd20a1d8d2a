#pragma once
#include <cstddef>
#include <string>

namespace tarnholm::test {

// Depth at which a reader that copies or compares trees recursively runs out of stack.
constexpr std::size_t CRASHING_DEPTH = 60000;

// An array nested levels deep: "[[[...]]]".
inline std::string nestedArray(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// An object whose member "deep" is nested levels deep below it, beside the given members.
inline std::string withDeepMember(const std::string& members, std::size_t levels = CRASHING_DEPTH) {
    return "{" + members + (members.empty() ? "" : ",") + "\"deep\":" + nestedArray(levels) + "}";
}

}  // namespace tarnholm::test
