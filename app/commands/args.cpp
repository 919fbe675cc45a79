// Argument reading: each key looked up in the body's object and converted to its type; the first failure
// becomes the shell's argument error and later keys are not looked at.
#include "commands/args.hpp"

#include <limits>

namespace korvane::commands {

using namespace korvane::base;
using namespace korvane::watermark;

std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
           "`: " + std::string(cause);
}

Args::Args(const Request& request) : request_(request) {
    if (!request.raw && !request.json_text.empty()) {
        auto parsed = json::parse(request.json_text);
        if (parsed.value) body_ = std::move(*parsed.value);
    }
}

void Args::fail(std::string_view key, std::string_view cause) {
    if (!error_) error_ = invalid_args_text(request_.name, key, cause);
}

const json::Value* Args::lookup(std::string_view key, bool required) {
    if (error_) return nullptr;
    if (request_.raw) {
        fail(key, "command " + request_.name + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
        return nullptr;
    }
    const json::Value* v = body_.kind == json::Kind::Object ? body_.find(key) : nullptr;
    if (v == nullptr || (!required && v->kind == json::Kind::Null)) {
        if (required) fail(key, "command " + request_.name + " missing required key " + std::string(key));
        return nullptr;
    }
    return v;
}

namespace {

template <class T>
std::variant<T, std::string> read_int(const json::Value& v, std::string_view type_name) {
    if (v.kind == json::Kind::UInt) {
        if (v.u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return json::invalid_value(v, type_name);
        return static_cast<T>(v.u);
    }
    if (v.kind == json::Kind::Int) {
        if constexpr (std::is_unsigned_v<T>) {
            return json::invalid_value(v, type_name);
        } else {
            if (v.i < std::numeric_limits<T>::min()) return json::invalid_value(v, type_name);
            return static_cast<T>(v.i);
        }
    }
    return json::invalid_type(v, type_name);
}

}  // namespace

std::string Args::text(std::string_view key) {
    return opt_text_impl(key, true).value_or("");
}

std::optional<std::string> Args::opt_text(std::string_view key) {
    return opt_text_impl(key, false);
}

std::optional<std::string> Args::opt_text_impl(std::string_view key, bool required) {
    const json::Value* v = lookup(key, required);
    if (v == nullptr) return std::nullopt;
    if (v->kind != json::Kind::String) {
        fail(key, json::invalid_type(*v, "a string"));
        return std::nullopt;
    }
    return v->s;
}

double Args::number(std::string_view key) {
    return opt_number_impl(key, true).value_or(0.0);
}

std::optional<double> Args::opt_number(std::string_view key) {
    return opt_number_impl(key, false);
}

std::optional<double> Args::opt_number_impl(std::string_view key, bool required) {
    const json::Value* v = lookup(key, required);
    if (v == nullptr) return std::nullopt;
    if (!v->is_number()) {
        fail(key, json::invalid_type(*v, "f64"));
        return std::nullopt;
    }
    return v->as_double();
}

std::optional<bool> Args::opt_bool(std::string_view key) {
    const json::Value* v = lookup(key, false);
    if (v == nullptr) return std::nullopt;
    if (v->kind != json::Kind::Bool) {
        fail(key, json::invalid_type(*v, "a boolean"));
        return std::nullopt;
    }
    return v->b;
}

std::optional<uint8_t> Args::opt_u8(std::string_view key) {
    const json::Value* v = lookup(key, false);
    if (v == nullptr) return std::nullopt;
    auto r = read_int<uint8_t>(*v, "u8");
    if (auto* e = std::get_if<std::string>(&r)) {
        fail(key, *e);
        return std::nullopt;
    }
    return std::get<uint8_t>(r);
}

std::optional<uint32_t> Args::opt_u32(std::string_view key) {
    return u32_impl(key, false);
}

uint32_t Args::u32(std::string_view key) {
    return u32_impl(key, true).value_or(0);
}

std::optional<uint32_t> Args::u32_impl(std::string_view key, bool required) {
    const json::Value* v = lookup(key, required);
    if (v == nullptr) return std::nullopt;
    auto r = read_int<uint32_t>(*v, "u32");
    if (auto* e = std::get_if<std::string>(&r)) {
        fail(key, *e);
        return std::nullopt;
    }
    return std::get<uint32_t>(r);
}

int64_t Args::i64(std::string_view key) {
    const json::Value* v = lookup(key, true);
    if (v == nullptr) return 0;
    auto r = read_int<int64_t>(*v, "i64");
    if (auto* e = std::get_if<std::string>(&r)) {
        fail(key, *e);
        return 0;
    }
    return std::get<int64_t>(r);
}

namespace {

// One field of a record: false with the cause when the value has the wrong type or range.
using FieldReader = bool (*)(const json::Value& v, MosaicTextSpec& spec, std::string& cause);

bool read_string_field(const json::Value& v, std::string& out, std::string& cause) {
    if (v.kind != json::Kind::String) {
        cause = json::invalid_type(v, "a string");
        return false;
    }
    out = v.s;
    return true;
}

bool read_u32_field(const json::Value& v, uint32_t& out, std::string& cause) {
    auto r = read_int<uint32_t>(v, "u32");
    if (auto* e = std::get_if<std::string>(&r)) {
        cause = *e;
        return false;
    }
    out = std::get<uint32_t>(r);
    return true;
}

struct SpecField {
    std::string_view key;
    FieldReader read;
};

// The fields in declared order: the array form takes them by position.
const SpecField kTextSpecFields[] = {
    {"text",
     [](const json::Value& v, MosaicTextSpec& s, std::string& c) { return read_string_field(v, s.text, c); }},
    {"fontPath", [](const json::Value& v, MosaicTextSpec& s,
                    std::string& c) { return read_string_field(v, s.font_path, c); }},
    {"fontSize",
     [](const json::Value& v, MosaicTextSpec& s, std::string& c) {
         if (!v.is_number()) {
             c = json::invalid_type(v, "f32");
             return false;
         }
         s.font_size = static_cast<float>(v.as_double());
         return true;
     }},
    {"color", [](const json::Value& v, MosaicTextSpec& s,
                 std::string& c) { return read_string_field(v, s.color, c); }},
    {"canvasW", [](const json::Value& v, MosaicTextSpec& s,
                   std::string& c) { return read_u32_field(v, s.canvas_w, c); }},
    {"canvasH", [](const json::Value& v, MosaicTextSpec& s,
                   std::string& c) { return read_u32_field(v, s.canvas_h, c); }},
};

}  // namespace

std::optional<MosaicTextSpec> Args::opt_mosaic_text_spec(std::string_view key) {
    const json::Value* v = lookup(key, false);
    if (v == nullptr) return std::nullopt;
    MosaicTextSpec spec;
    std::string cause;
    constexpr size_t kFields = std::size(kTextSpecFields);
    if (v->kind == json::Kind::Object) {
        for (const SpecField& f : kTextSpecFields) {
            // A key written twice keeps its last value.
            const json::Value* last = nullptr;
            for (const auto& [k, m] : v->members) {
                if (k == f.key) last = &m;
            }
            if (last != nullptr && !f.read(*last, spec, cause)) {
                fail(key, cause);
                return std::nullopt;
            }
        }
        return spec;
    }
    if (v->kind == json::Kind::Array) {
        const size_t n = v->array_size();
        if (n > kFields) {
            fail(key, "invalid length " + std::to_string(n) + ", expected fewer elements in array");
            return std::nullopt;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!kTextSpecFields[i].read(v->element(i), spec, cause)) {
                fail(key, cause);
                return std::nullopt;
            }
        }
        return spec;
    }
    fail(key, json::invalid_type(*v, "struct MosaicTextSpec"));
    return std::nullopt;
}

DocumentConfig Args::config(std::string_view key) {
    const json::Value* v = lookup(key, true);
    if (v != nullptr) {
        auto r = read_document_config(*v);
        if (auto* cfg = std::get_if<DocumentConfig>(&r)) return std::move(*cfg);
        fail(key, std::get<std::string>(r));
    }
    return default_document_config();
}

const json::Value* Args::value(std::string_view key) {
    return lookup(key, true);
}

const json::Value* Args::opt_value(std::string_view key) {
    return lookup(key, false);
}

}  // namespace korvane::commands
