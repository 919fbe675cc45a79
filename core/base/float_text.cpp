// Float text: numbers written the way the page and the settings texts expect them, the shortest digits
// that read back to the same value, laid out positionally.
#include "base/float_text.hpp"

#include <charconv>
#include <cmath>

namespace korvane::base {

namespace {

template <class T>
std::string shortest_positional(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest round-trip digits come in scientific form; they are then laid out positionally, so
    // large values end in zeros rather than in the digits of their exact binary value.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
    // value = 0.d1d2d3... × 10^(exp + 1)
    const int point = exp + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

}  // namespace

std::string py_float_str(double value) {
    return shortest_positional(value);
}
std::string py_f32_str(float value) {
    return shortest_positional(value);
}

}  // namespace korvane::base
