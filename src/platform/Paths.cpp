/*
 * Converts between the model's backslash texts and native paths, and takes such texts apart. The
 * path functions work on the characters alone and never ask the file system, so a path need not
 * exist. On POSIX the two separators are swapped blindly in both directions; on Windows the text
 * passes through unchanged.
 */
#include "platform/Paths.h"

namespace tarnholm::paths {

std::string toNative(const std::string& windowsPath) {
#ifdef _WIN32
    return windowsPath;
#else
    std::string s = windowsPath;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
#endif
}

std::string fromNative(std::string nativePath) {
#ifndef _WIN32
    for (char& c : nativePath)
        if (c == '/') c = '\\';
#endif
    return nativePath;
}

std::filesystem::path fsPath(const std::string& windowsPath) {
    const std::string native = toNative(windowsPath);
    // The u8string marks the bytes as UTF-8; from a plain string, Windows would read them in its
    // narrow code page.
    return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

std::string nativeText(const std::filesystem::path& p) {
#ifdef _WIN32
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
#else
    return p.native();  // already UTF-8 here, and one copy instead of two
#endif
}

std::string join(const std::string& base, const std::string& name) {
    if (!base.empty() && base.back() == '\\') return base + name;
    return base + "\\" + name;
}

std::string parent(const std::string& windowsPath) {
    const size_t pos = windowsPath.find_last_of('\\');
    if (pos == std::string::npos) return "";
    if (pos == 0) return "\\";
    if (pos == 2 && windowsPath[1] == ':') return windowsPath.substr(0, 3);
    return windowsPath.substr(0, pos);
}

std::string normalForm(const std::string& windowsPath) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::string out;
    out.reserve(windowsPath.size());
    size_t i = 0;
    if (windowsPath.size() >= 2 && separator(windowsPath[0]) && separator(windowsPath[1])) {
        // The pair is written before the loop, which would reduce it to one: "//srv//a/" becomes
        // "\\srv\a".
        out = "\\\\";
        while (i < windowsPath.size() && separator(windowsPath[i])) ++i;
    }
    for (; i < windowsPath.size(); ++i) {
        if (!separator(windowsPath[i])) {
            out += windowsPath[i];
        } else if (out.empty() || out.back() != '\\') {
            out += '\\';
        }
    }
    const bool root = out == "\\" || out == "\\\\" || (out.size() == 3 && out[1] == ':');
    if (!root && !out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

bool resolveRelative(const std::string& relative, std::vector<std::string>& names) {
    names.clear();
    std::string current;
    auto flush = [&]() -> bool {
        // An empty name, left by a doubled or trailing separator, adds nothing, and neither does
        // ".".
        if (current.empty() || current == ".") {
        } else if (current == "..") {
            // "a/../../b" fails at its second "..", so names is empty whenever the result is
            // false.
            if (names.empty()) return false;
            names.pop_back();
        } else {
            names.push_back(current);
        }
        current.clear();
        return true;
    };
    for (char c : relative) {
        if (c == '/' || c == '\\') {
            if (!flush()) return false;
        } else {
            current += c;
        }
    }
    // The last name has no separator after it and is still in current.
    return flush();
}

}  // namespace tarnholm::paths
