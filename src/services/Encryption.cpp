/*
 * Turns text into Base64 of AES-256-CBC output and back, under a key derived from the machine and
 * the user. The constructor hashes some properties into a password, joins others into a salt and
 * stretches both with PBKDF2; encrypt and decrypt then reuse that key, the iv and one cipher
 * context. Because the context is shared, calls on one object must not overlap; DataFile holds its
 * mutex around them. A change to any property used, or to how they are joined, gives another key,
 * and DataFile then replaces the file with defaults.
 */
#include "services/Encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>

#include "platform/Platform.h"
#include "util/Text.h"

namespace tarnholm {

namespace {

// Part of the key derivation: with another count, files already saved no longer decrypt.
constexpr int PBKDF2_ITERATIONS = 65536;
constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A missing property enters the key as the text "null", which keeps it distinct from one that is
// present but empty.
std::string orNull(const std::optional<std::string>& value) {
    return value.value_or("null");
}

// Standard alphabet with "=" padding, one line.
std::string base64Encode(const unsigned char* bytes, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    // Each group of up to three bytes becomes four characters, with missing bytes counted as 0.
    // The single byte "M" (77) gives the values 19 and 16, then two pads: "TQ==".
    for (std::size_t i = 0; i < length; i += 3) {
        const std::uint32_t b0 = bytes[i];
        const std::uint32_t b1 = i + 1 < length ? bytes[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < length ? bytes[i + 2] : 0;
        const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        out += BASE64_ALPHABET[(triple >> 18) & 0x3F];
        out += BASE64_ALPHABET[(triple >> 12) & 0x3F];
        out += i + 1 < length ? BASE64_ALPHABET[(triple >> 6) & 0x3F] : '=';
        out += i + 2 < length ? BASE64_ALPHABET[triple & 0x3F] : '=';
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The standard alphabet; "=" only as the padding of the last group, which may also be left out.
// Any other character, a line break or a blank included, fails it.
std::optional<std::string> base64Decode(const std::string& text) {
    std::size_t length = text.size();
    std::size_t padding = 0;
    while (padding < length && text[length - 1 - padding] == '=') ++padding;
    // Padding, when present, must complete a group of four: "TQ==" passes and leaves two
    // characters, "TQ=" is refused.
    if (padding > 0 && (padding > 2 || length % 4 != 0)) return std::nullopt;
    length -= padding;
    // A lone character of a last group carries less than one byte.
    if (length % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(length / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int v = base64Value(text[i]);
        if (v < 0) return std::nullopt;
        // At most 12 bits are pending at once, so the mask only drops bits already written out.
        // For "TQ", 19 * 64 + 16 = 1232 with 12 bits; shifted right by 4 that is 77, "M". The four
        // bits left over are ignored.
        group = ((group << 6) | static_cast<std::uint32_t>(v)) & 0xFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

Encryption::Properties Encryption::Properties::ofThisMachine() {
    Properties p;
    p.computerName = platform::machineProperty("COMPUTERNAME");
    p.userName = platform::userName();
    p.processorIdentifier = platform::machineProperty("PROCESSOR_IDENTIFIER");
    p.processorLevel = platform::machineProperty("PROCESSOR_LEVEL");
    p.processorArchitecture = platform::machineProperty("PROCESSOR_ARCHITECTURE");
    p.processorArchitew6432 = platform::machineProperty("PROCESSOR_ARCHITEW6432");
    p.numberOfProcessors = platform::machineProperty("NUMBER_OF_PROCESSORS");
    p.osName = platform::osName();
    return p;
}

Encryption::Encryption() : Encryption(Properties::ofThisMachine()) {}

Encryption::Encryption(const Properties& props) : properties(props) {
    // Not secret; fixed so that every run can read what an earlier one wrote.
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<std::uint8_t>((i * 73 + 41) ^ 0x5C);
    key = passwordFor(generateHWID());

    const std::string salt = saltFor(properties);
    std::array<std::uint8_t, 32> derived{};
    // If the derivation fails, secretKey stays empty and the constructor still completes; encrypt
    // and decrypt then return no value.
    if (PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(),
                          static_cast<int>(derived.size()), derived.data()) == 1)
        secretKey = derived;
    // Unlike a plain fill, this wipe is not optimized away. The copy in secretKey lasts until the
    // destructor wipes it.
    OPENSSL_cleanse(derived.data(), derived.size());
    cipher.reset(EVP_CIPHER_CTX_new());
}

Encryption::~Encryption() {
    if (secretKey) OPENSSL_cleanse(secretKey->data(), secretKey->size());
}

// The values are joined without separators, encoded and hashed with MD5 to 16 bytes. Their order
// is part of the key.
std::vector<std::uint8_t> Encryption::generateHWID() const {
    const std::string joined = orNull(properties.computerName) + properties.userName +
                               orNull(properties.processorIdentifier) +
                               orNull(properties.processorLevel);
    const std::string encoded = base64Encode(joined);
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(encoded.data(), encoded.size(), digest.data(), &length, EVP_md5(), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

std::string Encryption::passwordFor(const std::vector<std::uint8_t>& digest) {
    std::string out = "[";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i > 0) out += ", ";
        // Bytes are printed as signed numbers: 01 FF 80 becomes "[1, -1, -128]". The brackets,
        // commas and blanks belong to the password too.
        out += std::to_string(static_cast<int>(static_cast<std::int8_t>(digest[i])));
    }
    return out + "]";
}

// The system name is included, so an upgrade from "Windows 10" to "Windows 11" changes the key.
std::string Encryption::saltFor(const Properties& p) {
    return base64Encode(p.osName + orNull(p.processorIdentifier) + orNull(p.processorArchitecture) +
                        orNull(p.processorArchitew6432) + orNull(p.numberOfProcessors));
}

std::optional<std::string> Encryption::encrypt(const std::string& text) {
    if (!secretKey || !cipher) return std::nullopt;
    // OpenSSL takes lengths as int; the margin of 32 leaves room for the padding.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 32))
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = cipher.get();
    // Clears whatever the previous call left behind, including one that failed halfway.
    EVP_CIPHER_CTX_reset(ctx);
    if (EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, secretKey->data(), iv.data()) != 1)
        return std::nullopt;
    // CBC padding adds 1 to 16 bytes: 5 bytes become 16, and 16 become 32. The real size is set
    // after the final call.
    std::string out(text.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx, buffer, &written,
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, buffer + written, &last) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(written + last));
    return base64Encode(out);
}

std::optional<std::string> Encryption::decrypt(const std::string& text) {
    if (!secretKey || !cipher) return std::nullopt;
    const std::optional<std::string> bytes = base64Decode(text);
    // Padding makes even an empty text one full block, so valid input is never empty and always a
    // multiple of 16 bytes.
    if (!bytes || bytes->empty() || bytes->size() % 16 != 0 ||
        bytes->size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 32))
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = cipher.get();
    EVP_CIPHER_CTX_reset(ctx);
    if (EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, secretKey->data(), iv.data()) != 1)
        return std::nullopt;
    std::string out(bytes->size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    // A wrong key shows here, as padding that does not check out.
    if (EVP_DecryptUpdate(ctx, buffer, &written,
                          reinterpret_cast<const unsigned char*>(bytes->data()),
                          static_cast<int>(bytes->size())) != 1 ||
        EVP_DecryptFinal_ex(ctx, buffer + written, &last) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(written + last));
    return text::decodeUtf8Lossy(out);
}

}  // namespace tarnholm
