#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tarnholm::util {

// The whole content of a file; no value when it cannot be opened or read.
std::optional<std::string> readWhole(const std::filesystem::path& file);

}  // namespace tarnholm::util
