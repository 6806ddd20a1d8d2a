#pragma once
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/Owned.h"

namespace tarnholm {

// Encrypts and decrypts the whole settings text with a key bound to this machine and user.
class Encryption {
public:
    // What the key is made of. No value stands for a variable that is not set.
    struct Properties {
        std::optional<std::string> computerName;           // COMPUTERNAME
        std::string userName;                              // the user account
        std::optional<std::string> processorIdentifier;    // PROCESSOR_IDENTIFIER
        std::optional<std::string> processorLevel;         // PROCESSOR_LEVEL
        std::optional<std::string> processorArchitecture;  // PROCESSOR_ARCHITECTURE
        std::optional<std::string> processorArchitew6432;  // PROCESSOR_ARCHITEW6432
        std::optional<std::string> numberOfProcessors;     // NUMBER_OF_PROCESSORS
        std::string osName;                                // "Windows 10", ...

        // The properties of the machine and user running the launcher.
        static Properties ofThisMachine();
    };

    // Never throws: a key or cipher that cannot be set up makes encrypt/decrypt give no value.
    Encryption();
    explicit Encryption(const Properties& properties);
    ~Encryption();
    Encryption(const Encryption&) = delete;
    Encryption& operator=(const Encryption&) = delete;

    // Base64 of the ciphertext of text's UTF-8 bytes; no value on any failure.
    std::optional<std::string> encrypt(const std::string& text);
    // The plaintext of a Base64 ciphertext (ill-formed UTF-8 becomes U+FFFD); no value on any
    // failure, a character outside the Base64 alphabet included.
    std::optional<std::string> decrypt(const std::string& text);

    // The machine digest: MD5, 16 bytes; empty when MD5 is not available.
    std::vector<std::uint8_t> generateHWID() const;

    // The PBKDF2 password for a digest: its bytes as signed decimals, "[12, -3, ...]".
    static std::string passwordFor(const std::vector<std::uint8_t>& digest);
    // The PBKDF2 salt for these properties.
    static std::string saltFor(const Properties& properties);

private:
    Properties properties;
    std::array<std::uint8_t, 16> iv{};
    std::string key;
    std::optional<std::array<std::uint8_t, 32>> secretKey;
    util::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> cipher;
};

}  // namespace tarnholm
