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

namespace korvane::json {

enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Value {
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0.0;
    std::string s;
    std::vector<Value> items;                            // Array
    std::vector<std::pair<std::string, Value>> members;  // Object, in written order, repeats kept

    bool is_number() const { return kind == Kind::UInt || kind == Kind::Int || kind == Kind::Float; }
    double as_double() const;
    // The first member with this key, or null.
    const Value* find(std::string_view key) const;
};

// Parses one JSON text; on failure the message of the parser.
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

}  // namespace korvane::json
