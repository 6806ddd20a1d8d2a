#pragma once
// The model speaks Windows path texts ("\" between names). These helpers turn them into native
// paths at the file-system boundary and back.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnholm::paths {

// Windows path text -> native path text ("\" -> "/" on POSIX; unchanged on Windows).
std::string toNative(const std::string& windowsPath);
// Native path text -> Windows path text ("/" -> "\" on POSIX; unchanged on Windows).
std::string fromNative(std::string nativePath);

// A Windows path text as a std::filesystem::path (UTF-8 aware on every platform).
std::filesystem::path fsPath(const std::string& windowsPath);
// A native filesystem path back as a UTF-8 native text.
std::string nativeText(const std::filesystem::path& p);

// Joins with one "\" between (a base that already ends in "\" gets none).
std::string join(const std::string& base, const std::string& name);

// The folder part of a Windows path text: everything before the last "\", keeping the
// separator for a drive root ("C:\x" -> "C:\") and the POSIX root ("\x" -> "\").
std::string parent(const std::string& windowsPath);

// The normal form of the platform's file-path type: "/" becomes "\", a run of separators becomes
// one and a trailing one goes. A leading pair, the start of a network share ("\\server\share"),
// stays a pair, and a root keeps its separator ("\", "\\", "C:\"), since without it each would
// name another place. "." and ".." stay as written.
std::string normalForm(const std::string& windowsPath);

// The names of a relative path, split at "/" and "\", with "." and ".." resolved.
// Returns false when ".." would leave the base.
bool resolveRelative(const std::string& relative, std::vector<std::string>& names);

}  // namespace tarnholm::paths
