// The walk over a record's object or array form: which values are read, in which order, and the refusals
// of the form itself (wrong JSON type, wrong array length, missing field).
#include "commands/record.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace korvane::commands {

namespace json = base::json;

namespace {

// Walks a JSON record and hands each accepted value, with its field index, to the caller's store
// function, so the walk needs no knowledge of the record type. The entry point picks the object or
// array reader by the value's kind. A cause returned by store stops the walk at once, and values
// stored before it stay stored.
std::optional<size_t> field_of(std::span<const std::string_view> keys, std::string_view key) {
    for (size_t f = 0; f < keys.size(); ++f) {
        if (keys[f] == key) return f;
    }
    return std::nullopt;
}

json::Cause read_object(const json::Value& object, std::span<const std::string_view> keys,
                        const RecordRules& rules,
                        const std::function<json::Cause(size_t, const json::Value&)>& store) {
    // One slot per field, pointing into the object's own members; null means the key never came,
    // so a key given as JSON null still counts as present.
    std::vector<const json::Value*> last(keys.size(), nullptr);
    for (const auto& [key, v] : object.members) {
        const std::optional<size_t> f = field_of(keys, key);
        if (!f) continue;
        last[*f] = &v;
        if (rules.repeated_keys == RepeatedKeys::EveryValueInArrivalOrder) {
            if (auto cause = store(*f, v)) return cause;
        }
    }
    if (rules.repeated_keys != RepeatedKeys::EveryValueInArrivalOrder) {
        std::vector<size_t> order(keys.size());
        std::iota(order.begin(), order.end(), size_t{0});
        if (rules.repeated_keys == RepeatedKeys::LastValueInKeyOrder) {
            // Only the visiting order is sorted; the indexes passed to store remain table
            // positions. Keys "y", "x" give the order 1, 0, so a wrong "x" is reported before a
            // wrong "y".
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        }
        for (size_t f : order) {
            if (last[f] == nullptr) continue;
            if (auto cause = store(f, *last[f])) return cause;
        }
    }
    // Runs after the values are stored, so a wrong value is reported ahead of a missing field.
    if (rules.every_field_required) {
        for (size_t f = 0; f < keys.size(); ++f) {
            if (last[f] == nullptr) return "missing field `" + std::string(keys[f]) + "`";
        }
    }
    return std::nullopt;
}

json::Cause read_array(const json::Value& array, std::span<const std::string_view> keys,
                       const RecordRules& rules,
                       const std::function<json::Cause(size_t, const json::Value&)>& store) {
    const size_t n = array.array_size();
    // Length is checked before any store call, so an array refused for its length changes nothing
    // in the record.
    if (n > keys.size()) return json::invalid_length(n, json::kFewerElements);
    if (rules.every_field_required && n < keys.size()) {
        return json::invalid_length(
            n, std::string(rules.type_name) + " with " + std::to_string(keys.size()) + " elements");
    }
    // Without the required rule n may be below the key count: two values for three keys fill
    // fields 0 and 1.
    for (size_t f = 0; f < n; ++f) {
        if (auto cause = store(f, array.element(f))) return cause;
    }
    return std::nullopt;
}

}  // namespace

json::Cause read_record_fields(const json::Value& value, std::span<const std::string_view> keys,
                               const RecordRules& rules,
                               const std::function<json::Cause(size_t, const json::Value&)>& store) {
    if (value.kind == json::Kind::Object) return read_object(value, keys, rules, store);
    if (value.kind == json::Kind::Array) return read_array(value, keys, rules, store);
    return json::invalid_type(value, rules.type_name);
}

}  // namespace korvane::commands
