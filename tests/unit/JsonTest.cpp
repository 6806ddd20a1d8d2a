/*
 * Checks the JSON helpers by parsing short documents and comparing what the accessors and the
 * writer give back. A parsed document goes through text, textOrNone or scalarText for single
 * values and through dump for the whole, so reading and writing are held to the same spelling.
 * Refused input has to surface as TarnholmError. The depth cases build their text from the
 * parser's own limit and so move with it.
 */
#include <gtest/gtest.h>

#include "support/DeepJson.h"
#include "util/Error.h"
#include "util/Json.h"

using namespace tarnholm;
using tarnholm::json::Json;

namespace {

// Two levels give {"a":{"a":1}}: the innermost 1 is a plain value, so the depth equals the
// argument exactly.
std::string nestedObject(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(levels, '}');
}

}  // namespace

TEST(Json, NumbersReadAsTextKeepTheirTextAsWritten) {
    const char* numbers[] = {
        "1.20",
        "1.50",
        "1e3",
        "1E+3",
        "2e-2",
        "-0",
        "-0.0",
        "0",
        "7",
        "-42",
        "0.1000",
        "18446744073709551615",
        "-9223372036854775808",
        "123456789012345678901234567890",
        "-98765432109876543210987654321",
    };
    for (const char* number : numbers) {
        // The number stands both as a member and as an array element because the two are read by
        // different calls, by name and by value.
        const Json document =
            json::parseObject(std::string("{\"n\":") + number + ",\"list\":[" + number + "]}");
        EXPECT_EQ(json::text(document, "n"), number);
        EXPECT_EQ(json::scalarText(document.at("list").at(0)), number);
        EXPECT_EQ(json::dump(document),
                  std::string("{\"n\":") + number + ",\"list\":[" + number + "]}");
    }
}

TEST(Json, OtherScalarsAsText) {
    const Json document = json::parseObject(R"({"s":"1.20","t":true,"f":false,"z":null,"o":{}})");
    EXPECT_EQ(json::text(document, "s"), "1.20");
    EXPECT_EQ(json::text(document, "t"), "true");
    EXPECT_EQ(json::text(document, "f"), "false");
    // A null, an object and an absent name look alike to textOrNone; text turns the null into an
    // exception instead.
    EXPECT_EQ(json::textOrNone(document, "z"), std::nullopt);
    EXPECT_EQ(json::textOrNone(document, "o"), std::nullopt);
    EXPECT_EQ(json::textOrNone(document, "missing"), std::nullopt);
    EXPECT_THROW(json::text(document, "z"), TarnholmError);
}

TEST(Json, DumpWritesMembersInOrderAndEscapesText) {
    const std::string text = R"({"b":"C:\\java\\bin","a":[1.0,{"x":"é\"\n"}],"c":null})";
    EXPECT_EQ(json::dump(json::parseObject(text)), text);
    // A lone 0xFF byte is not UTF-8, so dump writes the replacement character U+FFFD, bytes EF BF
    // BD, rather than failing.
    EXPECT_EQ(json::dump(Json{{"bad", "\xff"}}), "{\"bad\":\"\xEF\xBF\xBD\"}");
}

TEST(Json, RepeatedNameKeepsItsPlaceAndTakesTheLastValue) {
    const Json document = json::parseObject(R"({"a":1,"b":{"x":[1]},"a":2.50,"b":3})");
    EXPECT_EQ(json::dump(document), R"({"a":2.50,"b":3})");
}

// For the arrays the count at the limit is one lower, as the enclosing object takes up a level
// itself.
TEST(Json, DocumentsNestedDeeperThanTheLimitAreRefused) {
    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"objects at the limit", nestedObject(json::MAX_DEPTH), true},
        {"objects one past it", nestedObject(json::MAX_DEPTH + 1), false},
        {"arrays at the limit", test::withDeepMember("", json::MAX_DEPTH - 1), true},
        {"arrays one past it", test::withDeepMember("", json::MAX_DEPTH), false},
        {"a crashing depth", test::withDeepMember(R"("version":"1")"), false},
        {"a crashing depth, unclosed", "{\"a\":" + std::string(test::CRASHING_DEPTH, '['), false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            const Json document = json::parseObject(c.text);
            const Json copy = document;  // copies recurse once per level
            EXPECT_EQ(copy, document) << c.what;
        } else {
            EXPECT_THROW(json::parseObject(c.text), TarnholmError) << c.what;
        }
    }
}

TEST(Json, OnlyOneObjectWithCommentsIsADocument) {
    EXPECT_EQ(json::text(json::parseObject("// note\n{\"a\": /* one */ 1}\n"), "a"), "1");
    for (const char* text : {"", "[1]", "\"a\"", "1.5", "{\"a\":1} {}", "{\"a\":1,}", "{a:1}"})
        EXPECT_THROW(json::parseObject(text), TarnholmError) << text;
}
