// The conversions of one JSON value into a string, boolean or floating-point field.
#include "base/json_fields.hpp"

namespace korvane::base::json {

// As in the other overloads here, a mismatch returns before `out` is written, so the field keeps
// its earlier value.
Cause read_field(const Value& v, std::string& out) {
    if (v.kind != Kind::String) return invalid_type(v, "a string");
    out = v.s;
    return std::nullopt;
}

Cause read_field(const Value& v, bool& out) {
    if (v.kind != Kind::Bool) return invalid_type(v, "a boolean");
    out = v.b;
    return std::nullopt;
}

Cause read_field(const Value& v, double& out) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.as_double();
    return std::nullopt;
}

Cause read_field(const Value& v, float& out) {
    if (!v.is_number()) return invalid_type(v, "f32");
    out = static_cast<float>(v.as_double());
    return std::nullopt;
}

// `bytes` holds the packed elements, `items` those held apart, and `item_pos` the place of each
// item in the whole array. With bytes 1, 2, 3 and one item reading as 7 at position 2, the result
// is 1, 2, 7, 3.
Cause read_field(const Value& v, std::vector<uint8_t>& out) {
    if (v.kind != Kind::Array) return invalid_type(v, "a sequence");
    if (v.packed) {
        out = v.bytes;
        return std::nullopt;
    }
    // Built aside so that a bad element found midway leaves `out` untouched.
    std::vector<uint8_t> merged;
    merged.reserve(v.array_size());
    size_t next_byte = 0;
    for (size_t k = 0; k < v.items.size(); ++k) {
        uint8_t byte = 0;
        if (auto cause = read_field(v.items[k], byte)) return cause;
        // The packed bytes before this element's position, then the element.
        const size_t run = v.item_pos[k] - merged.size();
        merged.insert(merged.end(), v.bytes.begin() + static_cast<ptrdiff_t>(next_byte),
                      v.bytes.begin() + static_cast<ptrdiff_t>(next_byte + run));
        next_byte += run;
        merged.push_back(byte);
    }
    // The packed bytes after the last item; with no items, all of them.
    merged.insert(merged.end(), v.bytes.begin() + static_cast<ptrdiff_t>(next_byte), v.bytes.end());
    out = std::move(merged);
    return std::nullopt;
}

}  // namespace korvane::base::json
