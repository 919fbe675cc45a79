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
    // Declared here and defaulted in the source: the members hold vectors of this type, which some
    // standard libraries only accept once the type is complete.
    Value();
    ~Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;

    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0.0;
    std::string s;
    // Array elements: integers 0..255 are held packed, one byte each, in `bytes` (page masks arrive as
    // millions of such numbers); every other element is a value in `items`, at the array position that
    // `item_pos` holds for it (ascending). `packed` tells that the whole array is bytes.
    bool packed = false;
    std::vector<uint8_t> bytes;
    std::vector<Value> items;
    std::vector<size_t> item_pos;
    std::vector<std::pair<std::string, Value>> members;  // Object, in written order, repeats kept

    bool is_number() const { return kind == Kind::UInt || kind == Kind::Int || kind == Kind::Float; }
    size_t array_size() const { return bytes.size() + items.size(); }
    // Element i of an array, by value (a packed element comes back as an unsigned integer).
    Value element(size_t i) const;
    // Element i of an array when it is not a packed byte, else null.
    const Value* item(size_t i) const;
    double as_double() const;
    // The first member with this key, or null.
    const Value* find(std::string_view key) const;
    // The last member with this key, or null (an object read as a map: a repeated key keeps its last value).
    const Value* find_last(std::string_view key) const;
};

// How a "\uD800"-style escape of half a surrogate pair, with no other half, is met. A text of the page may
// hold one (its strings are UTF-16, and the page's JSON writer escapes an unpaired half), so a command's
// argument object can be read whole and the fault told against the member that holds it.
enum class LoneSurrogates : uint8_t {
    Refuse,     // the whole text fails
    PerMember,  // inside a member's value of a top-level object: the member is marked, reading goes on
};

// Parses one JSON text (nesting at most 512 deep); on failure the message of the parser with the line and
// column where it stopped. What the parsed value may hold is bounded by the text's size: a text whose values
// would take more than a few times its own size plus a fixed allowance is refused.
struct ParseResult {
    std::optional<Value> value;
    std::string error;
    // With LoneSurrogates::PerMember: the top-level members (by position in `members`) whose value holds a
    // lone surrogate, each with the parser's message for the first one. Such a string reads with U+FFFD in
    // its place.
    std::vector<std::pair<size_t, std::string>> member_faults;
};
ParseResult parse(std::string_view text, LoneSurrogates lone = LoneSurrogates::Refuse);

// How a mismatch is described in argument errors: "floating point `1.5`", "string \"x\"", "null" ...
std::string describe(const Value& v);
// "invalid type: {found}, expected {what}"
std::string invalid_type(const Value& v, std::string_view expected);
// "invalid value: {found}, expected {what}"
std::string invalid_value(const Value& v, std::string_view expected);
// "invalid length {n}, expected {what}"; an array longer than a record or tuple expects "fewer elements in
// array" (kFewerElements).
std::string invalid_length(size_t length, std::string_view expected);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// JSON text of a string, with the escapes JSON needs; bytes that are not UTF-8 become U+FFFD, so any text
// can be quoted in a message.
std::string quote(std::string_view s);

}  // namespace korvane::base::json
