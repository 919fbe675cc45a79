// A JSON value that keeps what a plain JSON tree hides: repeated object keys, in order, and whether a
// number was written as a non-negative integer, a negative integer or a float.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::base::json {

enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Value {
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0.0;
    std::string s;
    // Array elements: an array whose elements are all integers 0..255 is held packed, one byte each (page
    // masks arrive as millions of such numbers); any other array holds its values in `items`.
    bool packed = false;
    std::vector<uint8_t> bytes;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // Object, in written order, repeats kept

    bool is_number() const { return kind == Kind::UInt || kind == Kind::Int || kind == Kind::Float; }
    size_t array_size() const { return packed ? bytes.size() : items.size(); }
    // Element i of an array, by value (a packed element comes back as an unsigned integer).
    Value element(size_t i) const;
    double as_double() const;
    // The first member with this key, or null.
    const Value* find(std::string_view key) const;
};

// Parses one JSON text (nesting at most 512 deep); on failure the message of the parser.
struct ParseResult {
    std::optional<Value> value;
    std::string error;
};
ParseResult parse(std::string_view text);

// How a mismatch is described in argument errors: "floating point `1.5`", "string \"x\"", "null" ...
std::string describe(const Value& v);
// "invalid type: {found}, expected {what}"
std::string invalid_type(const Value& v, std::string_view expected);
// "invalid value: {found}, expected {what}"
std::string invalid_value(const Value& v, std::string_view expected);

// JSON text of a string, with the escapes JSON needs.
std::string quote(std::string_view s);

}  // namespace korvane::base::json
