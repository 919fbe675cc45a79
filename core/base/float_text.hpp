// Float text: the shortest round-trip digits of a number in positional notation.
#pragma once

#include <string>

namespace korvane::base {

// The shortest round-trip digits in positional notation, ".0" appended to whole values; "nan", "inf" and
// "-inf" for the special values.
std::string py_float_str(double value);
std::string py_f32_str(float value);

}  // namespace korvane::base
