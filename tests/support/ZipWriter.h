#pragma once
// Zip archives written byte by byte, so that a test can store exactly the names, flags, methods
// and checksums it needs, faulty ones included.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnholm::test {

struct ZipEntry {
    std::string name;  // the stored bytes, not checked
    std::string data;
    bool deflate = true;
    std::uint16_t flags = 0x0800;                        // UTF-8 names
    bool dataDescriptor = false;                         // sizes and CRC-32 after the data
    std::optional<std::uint16_t> method = std::nullopt;  // stored in place of the real method
    bool damageCrc = false;                              // a CRC-32 that does not match the data
    bool wrongSize = false;                              // an uncompressed size one too large
};

std::string zipBytes(const std::vector<ZipEntry>& entries);
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

}  // namespace tarnholm::test
