#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarnholm::json {

using Json = nlohmann::ordered_json;

// Parses text as one JSON value (comments allowed) that must be an object.
// Throws TarnholmError otherwise.
Json parseObject(std::string_view text);

// A member as text: a string unchanged, a number or boolean as its JSON text. Throws
// TarnholmError when the member is missing, null or of another type.
std::string text(const Json& object, const std::string& key);

// The same, but no value instead of throwing.
std::optional<std::string> textOrNone(const Json& object, const std::string& key);

// A scalar as text (string unchanged, number or boolean as JSON text); no value otherwise.
std::optional<std::string> scalarText(const Json& value);

}  // namespace tarnholm::json
