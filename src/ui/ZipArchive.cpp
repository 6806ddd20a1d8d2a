#include "ui/ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Paths.h"
#include "util/Error.h"
#include "util/Owned.h"
#include "util/Text.h"

namespace tarnholm {

namespace {

using ArchiveReader = util::Owned<struct archive, archive_read_free>;

constexpr std::size_t COPY_BUFFER_SIZE = 4096;
// The 4096-byte copies are gathered into larger writes: one system call each was 15 times as many.
constexpr std::size_t FILE_BUFFER_SIZE = 64 * 1024;
constexpr std::size_t READ_BLOCK_SIZE = 64 * 1024;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATED = 8;
constexpr std::uint32_t SIZE_IN_ZIP64_FIELD = 0xFFFFFFFF;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string errorOf(struct archive* a) {
    const char* message = archive_error_string(a);
    return message != nullptr ? message : "damaged archive";
}

// An entry as its local header stores it. libarchive rewrites some names (a Windows-style
// "a\" becomes the folder "a/") and keeps back the data of what it takes for a folder, so the
// name, flags, method and size are taken from the stored bytes.
struct LocalHeader {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t uncompressedSize = 0;
};

// start: where libarchive began reading the entry; dataStart: where its data begins.
LocalHeader readLocalHeader(std::ifstream& raw, std::int64_t start, std::int64_t dataStart) {
    // A marker may stand before the first header; libarchive takes the first signature.
    std::array<unsigned char, 64> window{};
    raw.clear();
    raw.seekg(start);
    raw.read(reinterpret_cast<char*>(window.data()), window.size());
    const std::size_t got = static_cast<std::size_t>(raw.gcount());
    std::size_t at = 0;
    while (at + LOCAL_HEADER_SIZE <= got && !(window[at] == 'P' && window[at + 1] == 'K' &&
                                              window[at + 2] == 3 && window[at + 3] == 4))
        ++at;
    if (at + LOCAL_HEADER_SIZE > got) throw TarnholmError("no local header where an entry starts");
    const unsigned char* h = window.data() + at;
    LocalHeader header;
    header.flags = le16(h + 6);
    header.method = le16(h + 8);
    header.uncompressedSize = le32(h + 22);
    const std::uint16_t nameLength = le16(h + 26);
    const std::uint16_t extraLength = le16(h + 28);
    const std::int64_t headerStart = start + static_cast<std::int64_t>(at);
    if (headerStart + static_cast<std::int64_t>(LOCAL_HEADER_SIZE + nameLength + extraLength) >
        dataStart)
        throw TarnholmError("local header does not match the entry");
    header.name.resize(nameLength);
    raw.clear();
    raw.seekg(headerStart + static_cast<std::int64_t>(LOCAL_HEADER_SIZE));
    raw.read(header.name.data(), nameLength);
    if (raw.gcount() != nameLength) throw TarnholmError("truncated entry name");
    return header;
}

}  // namespace

void ZipArchive::unpack(const std::string& archivePath, const std::string& destination) {
    ArchiveReader reader(archive_read_new());
    if (!reader) throw TarnholmError("cannot make an archive reader");
    struct archive* a = reader.get();
    archive_read_support_format_zip_streamable(a);
    const std::filesystem::path archiveFile = paths::fsPath(archivePath);
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(a, archiveFile.c_str(), READ_BLOCK_SIZE);
#else
    const int opened = archive_read_open_filename(a, archiveFile.c_str(), READ_BLOCK_SIZE);
#endif
    if (opened != ARCHIVE_OK) throw TarnholmError(errorOf(a));
    std::ifstream raw(archiveFile, std::ios::binary);
    if (!raw) throw TarnholmError("cannot open the archive");

    std::array<char, COPY_BUFFER_SIZE> buffer;
    std::vector<char> fileBuffer(FILE_BUFFER_SIZE);
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning here is a name that could not be read as text.
        if (status != ARCHIVE_OK) throw TarnholmError(errorOf(a));
        const LocalHeader header =
            readLocalHeader(raw, archive_read_header_position(a), archive_filter_bytes(a, 0));
        const std::string& name = header.name;

        if (!text::isValidUtf8(name) || name.find('\0') != std::string::npos)
            throw TarnholmError("entry name is not UTF-8");
        if ((header.flags & FLAG_ENCRYPTED) != 0 || archive_entry_is_encrypted(entry))
            throw TarnholmError("encrypted entry: " + name);
        if (header.method != METHOD_STORED && header.method != METHOD_DEFLATED)
            throw TarnholmError("compression method " + std::to_string(header.method) + ": " +
                                name);

        std::vector<std::string> names;
        if (!paths::resolveRelative(name, names))
            throw TarnholmError("entry leaves the destination: " + name);
        std::string target = destination;
        for (const std::string& part : names) target = paths::join(target, part);
        const std::filesystem::path targetPath = paths::fsPath(target);
        std::error_code ignored;

        if (!name.empty() && name.back() == '/') {
            std::filesystem::create_directories(targetPath, ignored);
            continue;
        }
        // libarchive hands out no data for what it takes for a folder or a link; such an entry
        // is only written when it holds none.
        const bool dataWithheld = archive_entry_filetype(entry) != AE_IFREG;
        if (dataWithheld &&
            ((header.flags & FLAG_DATA_DESCRIPTOR) != 0 || header.uncompressedSize != 0))
            throw TarnholmError("entry data cannot be read: " + name);

        std::filesystem::create_directories(targetPath.parent_path(), ignored);
        std::ofstream out(targetPath, std::ios::binary | std::ios::trunc);
        if (!out) throw TarnholmError("cannot write " + target);
        std::uint64_t written = 0;
        std::size_t pending = 0;
        auto flush = [&] {
            out.write(fileBuffer.data(), static_cast<std::streamsize>(pending));
            pending = 0;
            if (!out) throw TarnholmError("cannot write " + target);
        };
        while (!dataWithheld) {
            // A damaged CRC-32 or a wrong size shows here, at the entry's end.
            const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) throw TarnholmError(errorOf(a) + ": " + name);
            const auto size = static_cast<std::size_t>(n);
            if (pending + size > fileBuffer.size()) flush();
            std::memcpy(fileBuffer.data() + pending, buffer.data(), size);
            pending += size;
            written += size;
        }
        flush();
        out.close();
        if (!out) throw TarnholmError("cannot write " + target);
        if ((header.flags & FLAG_DATA_DESCRIPTOR) == 0 &&
            header.uncompressedSize != SIZE_IN_ZIP64_FIELD && written != header.uncompressedSize)
            throw TarnholmError("entry size does not match its header: " + name);
    }
}

}  // namespace tarnholm
