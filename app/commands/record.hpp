// Records the page sends either as a JSON object or as a JSON array in field order: one table of fields per
// record, one reader for all of them. An object's keys are matched exactly and unknown keys are ignored; an
// array's values stand in the table's order. What a key written twice means, and which wrong value is
// reported first, is each record's own rule, named beside its table (`RepeatedKeys`).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/json_fields.hpp"
#include "base/json_value.hpp"

namespace korvane::commands {

// How an object's values are taken: the order in which they are read decides which refusal is reported
// when several are wrong, and whether an earlier value of a repeated key is looked at.
enum class RepeatedKeys : uint8_t {
    // Fields in table order, each with the last value its key got; earlier values are never read.
    LastValueInFieldOrder,
    // Members in the order they arrive, every one read: a repeated key keeps its last value, but a wrong
    // earlier value is refused.
    EveryValueInArrivalOrder,
    // Fields in the byte order of their keys' texts, each with the last value its key got.
    LastValueInKeyOrder,
};

struct RecordRules {
    // Named when the value is neither an object nor an array: "struct Text3dSpec".
    std::string_view type_name;
    RepeatedKeys repeated_keys = RepeatedKeys::LastValueInFieldOrder;
    // Every field must be given: an object's first missing key in field order is refused once its values
    // are read, and an array must hold one value per field. Otherwise a missing field keeps its default and
    // a shorter array fills the first fields.
    bool every_field_required = false;
};

// One row of a record's table: the key, and where its value goes. `Member` is a std::variant of pointers
// to members of the record (read by the shared conversions of `base/json_fields.hpp`) and, for a type those
// do not know, of functions `json::Cause (*)(const json::Value&, Record&)`.
template <class Member>
struct RecordField {
    std::string_view key;
    Member member;
};

// Reads the fields of `value` into their places through `store(field index, value)`; the first cause
// ends the reading. The walk behind `read_record`, apart from any record type.
base::json::Cause read_record_fields(
    const base::json::Value& value, std::span<const std::string_view> keys, const RecordRules& rules,
    const std::function<base::json::Cause(size_t field, const base::json::Value& value)>& store);

// The record read from `value`, starting from `record` (its defaults), or the cause of the refusal.
template <class Record, class Member, size_t N>
std::variant<Record, std::string> read_record(const base::json::Value& value,
                                              const RecordField<Member> (&fields)[N],
                                              const RecordRules& rules, Record record = Record{}) {
    std::array<std::string_view, N> keys;
    for (size_t f = 0; f < N; ++f) keys[f] = fields[f].key;
    auto store = [&](size_t field, const base::json::Value& v) -> base::json::Cause {
        return std::visit(
            [&](auto place) -> base::json::Cause {
                if constexpr (std::is_member_object_pointer_v<decltype(place)>) {
                    return base::json::read_field(v, record.*place);
                } else {
                    return place(v, record);
                }
            },
            fields[field].member);
    };
    if (auto cause = read_record_fields(value, keys, rules, store)) return std::move(*cause);
    return record;
}

}  // namespace korvane::commands
