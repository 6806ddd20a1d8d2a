/*
 * Builds a zip archive in memory. For each entry a local header and its data go to the output
 * while the matching directory record is gathered aside; the directory and the end record follow
 * last. Faults asked for by an entry are put in as the fields are computed, so local and central
 * records agree on them. There are no Zip64 records, so sizes and offsets must fit 32 bits and the
 * entry count 16.
 */
#include "support/ZipWriter.h"

#include <QByteArray>
#include <array>

#include "support/TestDirs.h"

namespace tarnholm::test {

namespace {

// The standard zip CRC-32, one table step per byte: "123456789" gives 0xCBF43926 and empty data
// gives 0.
std::uint32_t crc32(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Qt's zlib stream without its 4-byte length, 2-byte header and 4-byte Adler-32.
std::string rawDeflate(const std::string& data) {
    const QByteArray z = qCompress(QByteArray(data.data(), static_cast<qsizetype>(data.size())), 6);
    // For empty input qCompress returns fewer than the 10 bytes of framing. The length 2 is given
    // because the text contains a zero byte.
    if (z.size() < 10) return std::string("\x03\x00", 2);  // the empty stream
    return std::string(z.constData() + 6, static_cast<size_t>(z.size() - 10));
}

// Low byte first, as zip demands: 0x04034b50 is stored as 50 4B 03 04, which starts with "PK".
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::string zipBytes(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const ZipEntry& e : entries) {
        const std::string stored = e.deflate ? rawDeflate(e.data) : e.data;
        // An override changes only the label; the data stays deflated or plain as e.deflate says.
        const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
        const std::uint16_t flags =
            static_cast<std::uint16_t>(e.flags | (e.dataDescriptor ? 8 : 0));
        std::uint32_t crc = crc32(e.data);
        // XOR with a nonzero value is sure to give a different checksum.
        if (e.damageCrc) crc ^= 0x5A5A5A5Au;
        const auto csize = static_cast<std::uint32_t>(stored.size());
        const auto usize = static_cast<std::uint32_t>(e.data.size() + (e.wrongSize ? 1 : 0));
        // Taken before the header is written, as the directory must point at its start. After a
        // first entry named "a" with 3 stored bytes and no descriptor, the next offset is 30 + 1 +
        // 3 = 34.
        const auto offset = static_cast<std::uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, 0);       // time
        put16(out, 0x0021);  // 1980-01-01
        // With a descriptor, flag bit 3 is set, these three fields are zero and the values follow
        // the data. The directory record carries them either way.
        put32(out, e.dataDescriptor ? 0 : crc);
        put32(out, e.dataDescriptor ? 0 : csize);
        put32(out, e.dataDescriptor ? 0 : usize);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += stored;
        if (e.dataDescriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, csize);
            put32(out, usize);
        }

        put32(central, 0x02014b50);
        put16(central, 0x0314);  // made by Unix, 2.0
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x0021);
        put32(central, crc);
        put32(central, csize);
        put32(central, usize);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += e.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice: entries on this disk and entries in total, equal in a single-part
    // archive.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
    writeFile(file, zipBytes(entries));
}

}  // namespace tarnholm::test
