#pragma once
// UTF-8 texts and Windows' wide-character (UTF-16) texts, converted as the Windows side of the
// platform layer and its tests need them. Defined in platform_windows.cpp only.
#include <string>

namespace tarnholm::platform {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace tarnholm::platform
