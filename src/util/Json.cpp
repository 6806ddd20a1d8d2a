/*
 * Reads JSON text into an ordered tree and writes such trees back, keeping numbers that a double
 * or a 64-bit integer would alter as their own text. The library's parser fires events at a
 * builder, which keeps a stack of open containers and a second stack of finished members, and each
 * finished value goes to the innermost open container or becomes the root. The lookups below read
 * the finished tree and turn held numbers back into text, so callers see them as written.
 */
#include "util/Json.h"

#include <utility>
#include <vector>

#include "util/Error.h"

namespace tarnholm::json {

namespace {

// JSON text has no binary values, so in a parsed tree a binary value with this subtype can be
// nothing but a held number.
Json heldAsText(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), NUMBER_TEXT);
}

// Builds the tree from the parser's events. The members of open objects wait on one stack, with
// names that can be moved, and go into their object once it is closed: growing an ordered object
// copies every member (its names are const), which would copy whole subtrees many times over.
class TreeBuilder {
public:
    bool null() { return put(Json()); }
    bool boolean(bool value) { return put(Json(value)); }
    // Only "-0" reaches here as zero: the lexer gives every other integer without a sign as
    // unsigned.
    bool number_integer(Json::number_integer_t value) {
        return put(value == 0 ? heldAsText("-0") : Json(value));
    }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    // The double is ignored: "1.50" would come back from it as 1.5. Integers too long for 64 bits
    // also arrive here, such as 18446744073709551616.
    bool number_float(Json::number_float_t, const std::string& text) {
        return put(heldAsText(text));
    }
    // Copied, not moved: the lexer keeps reusing its grown buffer, and the copy is of exact size.
    bool string(std::string& value) { return put(Json(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& name) {
        open_.back().name = name;
        return true;
    }
    // In {"a":1,"b":{"c":2}} the inner close finds a and c waiting with first = 1: it takes c,
    // cuts the stack back to a, and put() then adds b. The frame must be popped before put(), or
    // the object would be filed into itself instead of its parent.
    bool end_object() {
        const std::size_t first = open_.back().firstMember;
        open_.pop_back();
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(waiting_.size() - first);
        // A repeated name keeps its first place and takes the last value.
        for (auto it = waiting_.begin() + static_cast<std::ptrdiff_t>(first); it != waiting_.end();
             ++it) {
            auto [at, added] = members.emplace(std::move(it->first), std::move(it->second));
            // A refused emplace leaves its arguments unmoved, so the value is still there to take:
            // {"a":1,"b":2,"a":3} becomes a=3, b=2.
            if (!added) at->second = std::move(it->second);
        }
        waiting_.resize(first);
        return put(std::move(object));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Json array = std::move(open_.back().array);
        open_.pop_back();
        return put(std::move(array));
    }

    // Not called when a handler itself returns false, so the message set by open() survives.
    bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
        failure = e.what();
        return false;
    }

    Json root;
    std::string failure;

private:
    struct Frame {
        bool isObject = false;
        Json array;               // an open array's elements so far
        std::size_t firstMember;  // an open object's first member in waiting_
        std::string name;         // the name of its member to come
    };

    bool open(bool isObject) {
        // Tested before the push: 512 containers may be open at once, and the 513th stops the
        // parse.
        if (open_.size() >= MAX_DEPTH) {
            failure = "nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
            return false;
        }
        Frame& frame = open_.emplace_back();
        frame.isObject = isObject;
        if (isObject)
            frame.firstMember = waiting_.size();
        else
            frame.array = Json::array();
        return true;
    }

    bool put(Json&& value) {
        if (open_.empty()) {
            root = std::move(value);
        } else if (Frame& top = open_.back(); top.isObject) {
            waiting_.emplace_back(top.name, std::move(value));
        } else {
            top.array.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> open_;
    // Members of all open objects together, the innermost object's last; each object owns the run
    // from its firstMember up to the next open object's.
    std::vector<std::pair<std::string, Json>> waiting_;
};

void dumpTo(const Json& value, std::string& out) {
    // Must come first: the library would write a held number as a binary value's bytes. Containers
    // are walked here rather than left to the library because a held number can sit at any depth.
    if (const auto number = numberText(value)) {
        out += *number;
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            // Wrapped as a string value so that the name gets the same quoting and escaping as any
            // other string.
            dumpTo(Json(name), out);
            out += ':';
            dumpTo(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first) out += ',';
            first = false;
            dumpTo(element, out);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

Json parseObject(std::string_view input) {
    TreeBuilder builder;
    // The first true refuses anything but comments and white space after the value; the second
    // allows the comments.
    const bool parsed = Json::sax_parse(input.begin(), input.end(), &builder,
                                        Json::input_format_t::json, true, true);
    if (!parsed) throw TarnholmError("not valid JSON: " + builder.failure);
    if (!builder.root.is_object()) throw TarnholmError("not a JSON object");
    // A member is not moved implicitly on return, so without the move the whole tree would be
    // copied.
    return std::move(builder.root);
}

std::optional<std::string> numberText(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const Json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != NUMBER_TEXT) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> scalarText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    return numberText(value);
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

std::string dump(const Json& value) {
    std::string out;
    dumpTo(value, out);
    return out;
}

namespace {
// The result refers into object, so it must not outlive it or be kept across changes to its
// members. Types are compared exactly, so a null member fails like a missing one.
const Json& memberOfType(const Json& object, const std::string& key, Json::value_t type,
                         const char* typeName) {
    if (!object.is_object()) throw TarnholmError("not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->type() != type)
        throw TarnholmError("member \"" + key + "\" missing or not " + typeName);
    return *it;
}
}  // namespace

const Json& objectMember(const Json& object, const std::string& key) {
    return memberOfType(object, key, Json::value_t::object, "an object");
}

const Json& arrayMember(const Json& object, const std::string& key) {
    return memberOfType(object, key, Json::value_t::array, "an array");
}

}  // namespace tarnholm::json
