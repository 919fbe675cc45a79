// Parsing JSON into a value that keeps repeated keys and integer-versus-float tokens, and the texts that
// describe a mismatch.
#include "json_value.hpp"

#include <nlohmann/json.hpp>

#include "patterns/patterns.hpp"

namespace korvane::json {

// Integers beyond 2^53 may round, since a double holds 53 significant bits. A kind that isn't a
// number gives 0.0, the same as a real zero, so callers tell them apart with is_number().
double Value::as_double() const {
    switch (kind) {
        case Kind::UInt:
            return static_cast<double>(u);
        case Kind::Int:
            return static_cast<double>(i);
        case Kind::Float:
            return f;
        default:
            return 0.0;
    }
}

// A linear scan in written order: for {"a":1,"a":2} it returns the value 1, and the later repeat
// is reachable only through `members`. The pointer refers into this value and lasts only while
// `members` is left unchanged.
const Value* Value::find(std::string_view key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

// Turns the parser's events into a Value tree. Each value event asks place() for a fresh slot and
// fills it; a container also pushes its slot, so later values land inside it until its end event
// pops it. Returning false from an event stops the parse.
class Builder : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::vector<Value*> stack;
    // Holds a key between key() and the value that follows; place() takes it before a nested
    // object can add its own.
    std::vector<std::string> pending_keys;
    Value root;
    bool has_root = false;
    std::string error;

    // For {"a":[1]}, the object takes `root`, the array becomes member "a" of it, and 1 is
    // appended to that array's items.
    Value& place() {
        if (stack.empty()) {
            has_root = true;
            return root;
        }
        Value& top = *stack.back();
        if (top.kind == Kind::Array) {
            top.items.emplace_back();
            return top.items.back();
        }
        top.members.emplace_back(std::move(pending_keys.back()), Value{});
        pending_keys.pop_back();
        return top.members.back().second;
    }

    // A fresh slot already has Kind::Null, so nothing is left to set.
    bool null() override {
        place();
        return true;
    }
    bool boolean(bool v) override {
        Value& x = place();
        x.kind = Kind::Bool;
        x.b = v;
        return true;
    }
    bool number_integer(number_integer_t v) override {
        Value& x = place();
        // The token -0 arrives here as 0 and becomes UInt, which leaves Kind::Int for negative
        // values only.
        if (v >= 0) {
            x.kind = Kind::UInt;
            x.u = static_cast<uint64_t>(v);
        } else {
            x.kind = Kind::Int;
            x.i = v;
        }
        return true;
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value& x = place();
        x.kind = Kind::UInt;
        x.u = v;
        return true;
    }
    // Integers too large for 64 bits also arrive here, so 18446744073709551616 becomes a Float.
    bool number_float(number_float_t v, const string_t&) override {
        Value& x = place();
        x.kind = Kind::Float;
        x.f = v;
        return true;
    }
    bool string(string_t& v) override {
        Value& x = place();
        x.kind = Kind::String;
        x.s = std::move(v);
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Value& x = place();
        x.kind = Kind::Object;
        stack.push_back(&x);
        return true;
    }
    bool key(string_t& k) override {
        pending_keys.push_back(std::move(k));
        return true;
    }
    bool end_object() override {
        stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Value& x = place();
        x.kind = Kind::Array;
        stack.push_back(&x);
        return true;
    }
    bool end_array() override {
        stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }
};

}  // namespace

ParseResult parse(std::string_view text) {
    // Only the innermost open container grows, so the open containers on the stack never move.
    Builder b;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b);
    } catch (const std::exception& ex) {
        return {std::nullopt, ex.what()};
    }
    // Text after the first value fails the parse although `root` is already filled; the partial
    // tree is then dropped.
    if (!ok || !b.has_root) return {std::nullopt, b.error.empty() ? std::string("invalid JSON") : b.error};
    return {std::move(b.root), {}};
}

// Needs valid UTF-8, because dump() throws on anything else by default.
std::string quote(std::string_view s) {
    return nlohmann::json(std::string(s)).dump();
}

// Scalars show their value, as in "integer `-3`"; containers are only named, so the message
// doesn't grow with their contents.
std::string describe(const Value& v) {
    switch (v.kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return std::string("boolean `") + (v.b ? "true" : "false") + "`";
        case Kind::UInt:
            return "integer `" + std::to_string(v.u) + "`";
        case Kind::Int:
            return "integer `" + std::to_string(v.i) + "`";
        case Kind::Float:
            return "floating point `" + patterns::py_float_str(v.f) + "`";
        case Kind::String:
            return "string " + quote(v.s);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

}  // namespace korvane::json
