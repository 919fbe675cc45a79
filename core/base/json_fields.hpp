// Reading one JSON value into a typed field: the conversions every argument and record reader shares, with
// the mismatch texts of argument errors ("invalid type: null, expected a string").
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace korvane::base::json {

// Why a value does not fit its field; none when it was stored.
using Cause = std::optional<std::string>;

// A JSON string ("a string").
Cause read_field(const Value& v, std::string& out);
// true or false ("a boolean"); numbers and null are refused.
Cause read_field(const Value& v, bool& out);
// Any JSON number, integers included ("f64").
Cause read_field(const Value& v, double& out);
// Any JSON number, rounded to single precision ("f32").
Cause read_field(const Value& v, float& out);

// An array of byte values, each an integer 0..255 ("a sequence" of "u8"), refused at its first element
// that is not one. Bytes arrive packed; an element held apart that still reads as a byte, such as -0,
// takes its place among them.
Cause read_field(const Value& v, std::vector<uint8_t>& out);

// The name an integer type has in argument errors.
template <std::integral T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

// A JSON integer within T's range. A number written with a fraction or an exponent is the wrong type; an
// integer outside the range, a negative one for an unsigned T included, is the wrong value.
template <std::integral T>
requires(!std::same_as<T, bool>) Cause read_field(const Value& v, T& out) {
    constexpr std::string_view name = integer_name<T>();
    if (v.kind == Kind::UInt) {
        if (v.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, name);
        out = static_cast<T>(v.u);
        return std::nullopt;
    }
    if (v.kind == Kind::Int) {
        // The reader keeps Int for negative integers only.
        if constexpr (std::is_unsigned_v<T>) {
            return invalid_value(v, name);
        } else {
            if (v.i < std::numeric_limits<T>::min()) return invalid_value(v, name);
            out = static_cast<T>(v.i);
            return std::nullopt;
        }
    }
    return invalid_type(v, name);
}

}  // namespace korvane::base::json
