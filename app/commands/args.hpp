// Reading a command's arguments from its JSON body, in table order, with the shell's error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_value.hpp"
#include "commands/table.hpp"

namespace korvane::commands {

// A reader of one record from its JSON value: the record, or the cause of the refusal.
template <class R>
using RecordReader = std::variant<R, std::string> (*)(const base::json::Value& value);

// The argument object of one call. Reading stops at the first failure, whose text is kept.
class Args {
  public:
    Args(const Request& request);

    // Required readers: on failure they record the error and return a default value.
    std::string text(std::string_view key);
    double number(std::string_view key);
    uint32_t u32(std::string_view key);
    // A JSON integer within the signed 64-bit range; fractions and exponents are refused.
    int64_t i64(std::string_view key);
    int32_t i32(std::string_view key);
    uint16_t u16(std::string_view key);
    uint64_t u64(std::string_view key);
    // An array of byte values (each an integer 0..255).
    std::vector<uint8_t> byte_array(std::string_view key);
    // Optional readers: a missing key or null is absent.
    std::optional<std::string> opt_text(std::string_view key);
    std::optional<double> opt_number(std::string_view key);
    std::optional<bool> opt_bool(std::string_view key);
    std::optional<uint8_t> opt_u8(std::string_view key);
    std::optional<uint32_t> opt_u32(std::string_view key);
    // A record read by its own reader (`commands/record.hpp`), whose cause becomes the argument error:
    // required (a default record when reading failed), optional (missing or null is absent), or a list of
    // them (a JSON array, refused at its first wrong element).
    template <class R>
    R record(std::string_view key, RecordReader<R> read);
    template <class R>
    std::optional<R> opt_record(std::string_view key, RecordReader<R> read);
    template <class R>
    std::vector<R> record_list(std::string_view key, RecordReader<R> read);
    // Any JSON value (for records with their own readers); absent when missing or null.
    const base::json::Value* opt_value(std::string_view key);
    // Any JSON value, null included; a missing key is the shell's error (null when reading failed).
    const base::json::Value* value(std::string_view key);

    bool failed() const { return error_.has_value(); }
    Answer error_answer() const { return Answer::error(*error_); }
    // Records a reader's cause for a key as the shell's argument error.
    void fail(std::string_view key, std::string_view cause);

  private:
    const base::json::Value* lookup(std::string_view key, bool required);
    template <class R>
    std::optional<R> record_of(std::string_view key, const base::json::Value& value, RecordReader<R> read);
    // One value through the shared conversions; the conversion's cause becomes the argument error.
    template <class T>
    std::optional<T> read(std::string_view key, bool required);

    const Request& request_;
    base::json::Value body_;
    std::optional<std::string> parse_error_;
    // Members of the body (by position) whose value holds a string the reader could not take whole.
    std::vector<std::pair<size_t, std::string>> member_faults_;
    std::optional<std::string> error_;
};

template <class R>
std::optional<R> Args::record_of(std::string_view key, const base::json::Value& value, RecordReader<R> read) {
    auto r = read(value);
    if (auto* cause = std::get_if<std::string>(&r)) {
        fail(key, *cause);
        return std::nullopt;
    }
    return std::move(std::get<R>(r));
}

template <class R>
R Args::record(std::string_view key, RecordReader<R> read) {
    const base::json::Value* v = lookup(key, true);
    return (v != nullptr ? record_of(key, *v, read) : std::nullopt).value_or(R{});
}

template <class R>
std::optional<R> Args::opt_record(std::string_view key, RecordReader<R> read) {
    const base::json::Value* v = lookup(key, false);
    return v != nullptr ? record_of(key, *v, read) : std::nullopt;
}

template <class R>
std::vector<R> Args::record_list(std::string_view key, RecordReader<R> read) {
    std::vector<R> out;
    const base::json::Value* list = lookup(key, true);
    if (list == nullptr) return out;
    if (list->kind != base::json::Kind::Array) {
        fail(key, base::json::invalid_type(*list, "a sequence"));
        return out;
    }
    for (size_t i = 0; i < list->array_size(); ++i) {
        std::optional<R> r = record_of(key, list->element(i), read);
        if (!r) return {};
        out.push_back(std::move(*r));
    }
    return out;
}

// "invalid args `{key}` for command `{name}`: {cause}"
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause);

}  // namespace korvane::commands
