#pragma once
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnholm::json {

using Json = nlohmann::ordered_json;

// Deeper documents are refused while parsing: copying or comparing a tree recurses once per
// level, and a few hundred kilobytes of brackets would otherwise exhaust a thread's stack.
constexpr std::size_t MAX_DEPTH = 512;

// Parses text as one JSON value (comments allowed) that must be an object nested at most
// MAX_DEPTH levels deep. Throws TarnholmError otherwise.
//
// A number whose value would not give back its text (a fraction or an exponent, "-0", an
// integer past 64 bits) is held as that text, as a binary value of subtype NUMBER_TEXT, so that
// it reads as written wherever a number is read as text. Such trees are written with dump().
Json parseObject(std::string_view text);

constexpr std::uint64_t NUMBER_TEXT = 0x4e;

// The text of a number that parseObject holds as written; no value for any other value.
std::optional<std::string> numberText(const Json& value);

// A member as text: a string unchanged, a number or boolean as its JSON text. Throws
// TarnholmError when the member is missing, null or of another type.
std::string text(const Json& object, const std::string& key);

// The same, but no value instead of throwing.
std::optional<std::string> textOrNone(const Json& object, const std::string& key);

// A member that must be an object, or an array. Throws TarnholmError when object is not an
// object or the member is missing or of another type.
const Json& objectMember(const Json& object, const std::string& key);
const Json& arrayMember(const Json& object, const std::string& key);

// A scalar as text (string unchanged, number as written, boolean as JSON text); no value
// otherwise.
std::optional<std::string> scalarText(const Json& value);

// Compact JSON text, numbers as parseObject read them; text that is not valid UTF-8 is written
// with replacement characters.
std::string dump(const Json& value);

}  // namespace tarnholm::json
