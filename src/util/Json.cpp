#include "util/Json.h"

#include "util/Error.h"

namespace tarnholm::json {

Json parseObject(std::string_view input) {
    Json value;
    try {
        value = Json::parse(input.begin(), input.end(), nullptr, true, true);
    } catch (const std::exception&) {
        rethrowAs("not valid JSON");
    }
    if (!value.is_object()) throw TarnholmError("not a JSON object");
    return value;
}

std::optional<std::string> scalarText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    return std::nullopt;
}

std::optional<std::string> textOrNone(const Json& object, const std::string& key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return scalarText(*it);
}

std::string text(const Json& object, const std::string& key) {
    if (auto v = textOrNone(object, key)) return *v;
    throw TarnholmError("member \"" + key + "\" missing or not text");
}

}  // namespace tarnholm::json
