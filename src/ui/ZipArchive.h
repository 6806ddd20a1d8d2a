#pragma once
#include <string>

namespace tarnholm {

// The update archive's reader: libarchive's streaming zip reader, which takes the entries in
// stored order and checks each one's CRC-32, with the names, flags and sizes taken from the
// stored local headers.
class ZipArchive {
public:
    // Unpacks every entry of the archive into destination (both Windows path texts); entries
    // ending in "/" are folders. Throws TarnholmError on any failure, an entry that would lie
    // outside destination, an encrypted one or a damaged one among them; what was written stays.
    static void unpack(const std::string& archive, const std::string& destination);
};

}  // namespace tarnholm
