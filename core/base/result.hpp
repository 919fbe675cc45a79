// The shape of a fallible step's answer: its value, or the product's message saying why there is none.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace korvane::base {

// The value, or the message the page shows unchanged. Read it with `std::get_if<std::string>` for the
// message and `std::get<T>` for the value; the value type is never a text itself (two strings in one
// variant are told apart only by position), so a step whose value is a text names its error type.
template <class T>
using Result = std::variant<T, std::string>;

// What a step with nothing to give back answers: its message, or nothing when it succeeded.
using Fault = std::optional<std::string>;

}  // namespace korvane::base
