/*
 * Pins down the exact output and the refusals of Encryption, which turns machine and user
 * properties into a password and a salt and stores text as AES-256-CBC in Base64. Tests use
 * fixedProperties() where the result has to be repeatable, and the default object where the
 * properties of the running machine are meant. Both encrypt() and decrypt() give an optional, so
 * refused input shows as nullopt.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Platform.h"
#include "services/Encryption.h"

using namespace tarnholm;

namespace {

// Leaves no property to the environment, so the known answers below hold on any machine. Changing
// a field here means computing those answers again.
Encryption::Properties fixedProperties() {
    Encryption::Properties p;
    p.computerName = "TARNHOLM-PC";
    p.userName = "player";
    p.processorIdentifier = "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel";
    p.processorLevel = "6";
    p.processorArchitecture = "AMD64";
    p.processorArchitew6432 = std::nullopt;
    p.numberOfProcessors = "8";
    p.osName = "Windows 10";
    return p;
}

const std::string DEFAULTS = R"({"java_path":"","max_ram":"6144","version":"","token":""})";

// Computed outside the launcher (Python hashlib for MD5 and PBKDF2, the openssl command for
// AES-256-CBC) from fixedProperties(), so a change of IV, salt, password text or derivation
// shows here.
const std::string DEFAULTS_CIPHERTEXT =
    "gxZWUH0PnL3pgu3B0/4SUzi9qfGdICkPePLImiUNTs9aq/urhKeSf9lqPlT2iOL2j5nEnJB9beyJ/T2caDzb9A==";

}  // namespace

// Password and salt are checked on their own first, so a wrong ciphertext can be traced to the
// step that changed. The 57 bytes of DEFAULTS are padded to 64, which gives 88 Base64 characters.
TEST(Encryption, KnownAnswerForFixedProperties) {
    Encryption e(fixedProperties());
    EXPECT_EQ(Encryption::passwordFor(e.generateHWID()),
              "[-83, -25, 105, 91, 79, -78, -117, -81, 81, -38, 20, -97, -97, 104, 5, 20]");
    EXPECT_EQ(Encryption::saltFor(fixedProperties()),
              "V2luZG93cyAxMEludGVsNjQgRmFtaWx5IDYgTW9kZWwgMTU4IFN0ZXBwaW5nIDEwLCBHZW51aW5lSW50ZWxB"
              "TUQ2NG51bGw4");
    EXPECT_EQ(e.encrypt(DEFAULTS), DEFAULTS_CIPHERTEXT);
    EXPECT_EQ(e.decrypt(DEFAULTS_CIPHERTEXT), DEFAULTS);
}

TEST(Encryption, CiphertextIsWholeBlocks) {
    Encryption e(fixedProperties());
    // Padding adds 1 to 16 bytes: empty text makes one block of 16 bytes, 24 Base64 characters,
    // and 16 bytes grow to 32, 44 characters, while 15 still fit in one block. The six Chinese
    // characters count as 18 UTF-8 bytes, hence two blocks.
    const struct {
        std::string plain;
        std::size_t base64Length;
    } cases[] = {{"", 24}, {"0123456789abcdef", 44}, {"0123456789abcde", 24}, {"甲乙丙丁戊己", 44}};
    for (const auto& c : cases) {
        const auto cipher = e.encrypt(c.plain);
        ASSERT_TRUE(cipher) << c.plain;
        EXPECT_EQ(cipher->size(), c.base64Length) << c.plain;
        EXPECT_EQ(e.decrypt(*cipher), c.plain);
    }
}

TEST(Encryption, TwoObjectsOfOneUserReadEachOther) {
    Encryption first;
    Encryption second;
    const std::string text =
        R"({"java_path":"C:\\Program Files\\Java\\bin\\javaw.exe","名":"伺服器 ✓ 𝄞"})";
    const auto cipher = first.encrypt(text);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(second.decrypt(*cipher), text);
    EXPECT_EQ(first.decrypt(*second.encrypt(text)), text);
}

// The default object takes each property from the platform, and each one changes the key.
TEST(Encryption, KeyFollowsEveryMachineAndUserProperty) {
    const char* vars[] = {"COMPUTERNAME",           "PROCESSOR_IDENTIFIER",
                          "PROCESSOR_LEVEL",        "PROCESSOR_ARCHITECTURE",
                          "PROCESSOR_ARCHITEW6432", "NUMBER_OF_PROCESSORS"};
    for (const auto& v : vars) setenv(v, "fixed", 1);
    setenv("TARNHOLM_OS_NAME", "Windows 11", 1);

    Encryption::Properties expected;
    expected.computerName = expected.processorIdentifier = expected.processorLevel =
        expected.processorArchitecture = expected.processorArchitew6432 =
            expected.numberOfProcessors = "fixed";
    expected.userName = platform::userName();
    expected.osName = "Windows 11";
    const std::string text = "settings";
    const auto cipher = Encryption().encrypt(text);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(Encryption(expected).encrypt(text), cipher);

    using P = Encryption::Properties;
    const struct {
        const char* what;
        void (*change)(P&);
    } changes[] = {
        {"computer", [](P& p) { p.computerName = "other"; }},
        {"user", [](P& p) { p.userName += "x"; }},
        {"processor", [](P& p) { p.processorIdentifier = "other"; }},
        {"level", [](P& p) { p.processorLevel = std::nullopt; }},
        {"architecture", [](P& p) { p.processorArchitecture = "other"; }},
        {"architew6432", [](P& p) { p.processorArchitew6432 = std::nullopt; }},
        {"processors", [](P& p) { p.numberOfProcessors = "other"; }},
        {"os", [](P& p) { p.osName = "Windows 10"; }},
    };
    for (const auto& c : changes) {
        P other = expected;
        c.change(other);
        // Compared with the text and not with nullopt: under a wrong key the last block can by
        // chance end in valid padding, and decryption may then yield garbage without failing.
        EXPECT_NE(Encryption(other).decrypt(*cipher), std::optional<std::string>(text)) << c.what;
    }
    // The environment belongs to the whole process; left set, these values would reach tests that
    // run later.
    for (const auto& v : vars) unsetenv(v);
    unsetenv("TARNHOLM_OS_NAME");
}

// The padding of the last group may be lost; what is left of it must still be whole.
TEST(Encryption, DecryptReadsBase64WithoutPadding) {
    Encryption e(fixedProperties());
    // The lengths cover both kinds of padding: 15 and 57 bytes encrypt to 16 and 64 and end in two
    // equals signs, while 16 become 32 and end in one.
    for (const std::string& plain :
         {std::string("0123456789abcde"), std::string(16, 'x'), DEFAULTS}) {
        const auto cipher = e.encrypt(plain);
        ASSERT_TRUE(cipher);
        std::string unpadded = *cipher;
        while (unpadded.back() == '=') unpadded.pop_back();
        ASSERT_LT(unpadded.size(), cipher->size()) << plain;
        EXPECT_EQ(e.decrypt(unpadded), plain);
    }
    const std::string good = DEFAULTS_CIPHERTEXT;  // ends in "=="
    const std::string inputs[] = {
        good.substr(0, good.size() - 1),        // half the padding
        good + "=",                             // three "="
        good.substr(0, good.size() - 2) + "A",  // a lone character in the last group
        good.substr(0, good.size() - 2) + "=A",
        good.substr(0, good.size() - 2) + "\n",
    };
    for (const auto& input : inputs) EXPECT_EQ(e.decrypt(input), std::nullopt) << input;
}

TEST(Encryption, DecryptRefusesAnythingButBase64OfWholeBlocks) {
    Encryption e(fixedProperties());
    const std::string good = DEFAULTS_CIPHERTEXT;
    // The line break in the middle comes after character 44, between two groups of four, where a
    // decoder that skips line breaks would accept it. Cutting the last group leaves 84 characters
    // or 63 bytes: well-formed Base64, but one byte short of four blocks.
    const std::string inputs[] = {
        good + "\n",
        good + "\r\n",
        " " + good,
        good.substr(0, 44) + "\n" + good.substr(44),
        good.substr(0, good.size() - 4),        // not a whole block
        std::string(good).replace(10, 1, "-"),  // URL-safe alphabet
        std::string(good).replace(10, 1, "="),  // padding inside
        std::string(good).replace(10, 1, "!"),
        "",
        "AAAAAAAAAAAAAAAAAAAAAA==",  // a block under another key
    };
    for (const auto& input : inputs) EXPECT_EQ(e.decrypt(input), std::nullopt) << input;
}

TEST(Encryption, MalformedUtf8DecryptsToReplacementCharacters) {
    Encryption e(fixedProperties());
    // The literal is split because b is a hex digit: in one piece, \xffb would be read as a single
    // escape. The lone byte FF is not UTF-8 and comes back as the three bytes of U+FFFD.
    const auto cipher = e.encrypt(
        "a\xff"
        "b");
    ASSERT_TRUE(cipher);
    EXPECT_EQ(e.decrypt(*cipher),
              "a\xEF\xBF\xBD"
              "b");
}
