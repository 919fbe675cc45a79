// Argument reading: each key looked up in the body's object and converted to its type; the first failure
// becomes the shell's argument error and later keys are not looked at.
#include "commands/args.hpp"

#include "base/json_fields.hpp"

namespace korvane::commands {

namespace json = base::json;

std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
           "`: " + std::string(cause);
}

Args::Args(const Request& request) : request_(request) {
    if (!request.raw && !request.json_text.empty()) {
        // A string that the page's texts could not carry whole is told against its key when that key is read.
        auto parsed = json::parse(request.json_text, json::LoneSurrogates::PerMember);
        if (parsed.value) {
            body_ = std::move(*parsed.value);
            member_faults_ = std::move(parsed.member_faults);
        } else {
            parse_error_ = std::move(parsed.error);
        }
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
    // A body that is not JSON fails at its first key with the reader's reason; a command without keys
    // never looks at its body.
    if (parse_error_) {
        fail(key, *parse_error_);
        return nullptr;
    }
    // The argument object is a map: a key sent twice counts with its last value.
    const json::Value* v = nullptr;
    for (size_t i = body_.kind == json::Kind::Object ? body_.members.size() : 0; i-- > 0;) {
        if (body_.members[i].first != key) continue;
        for (const auto& [member, cause] : member_faults_) {
            if (member == i) {
                fail(key, cause);
                return nullptr;
            }
        }
        v = &body_.members[i].second;
        break;
    }
    if (v == nullptr || (!required && v->kind == json::Kind::Null)) {
        if (required) fail(key, "command " + request_.name + " missing required key " + std::string(key));
        return nullptr;
    }
    return v;
}

template <class T>
std::optional<T> Args::read(std::string_view key, bool required) {
    const json::Value* v = lookup(key, required);
    if (v == nullptr) return std::nullopt;
    T out{};
    if (auto cause = json::read_field(*v, out)) {
        fail(key, *cause);
        return std::nullopt;
    }
    return out;
}

std::string Args::text(std::string_view key) {
    return read<std::string>(key, true).value_or("");
}

double Args::number(std::string_view key) {
    return read<double>(key, true).value_or(0.0);
}

uint32_t Args::u32(std::string_view key) {
    return read<uint32_t>(key, true).value_or(0);
}

int64_t Args::i64(std::string_view key) {
    return read<int64_t>(key, true).value_or(0);
}

int32_t Args::i32(std::string_view key) {
    return read<int32_t>(key, true).value_or(0);
}

uint16_t Args::u16(std::string_view key) {
    return read<uint16_t>(key, true).value_or(0);
}

uint64_t Args::u64(std::string_view key) {
    return read<uint64_t>(key, true).value_or(0);
}

std::vector<uint8_t> Args::byte_array(std::string_view key) {
    return read<std::vector<uint8_t>>(key, true).value_or(std::vector<uint8_t>{});
}

std::optional<std::string> Args::opt_text(std::string_view key) {
    return read<std::string>(key, false);
}

std::optional<double> Args::opt_number(std::string_view key) {
    return read<double>(key, false);
}

std::optional<bool> Args::opt_bool(std::string_view key) {
    return read<bool>(key, false);
}

std::optional<uint8_t> Args::opt_u8(std::string_view key) {
    return read<uint8_t>(key, false);
}

std::optional<uint32_t> Args::opt_u32(std::string_view key) {
    return read<uint32_t>(key, false);
}

const json::Value* Args::value(std::string_view key) {
    return lookup(key, true);
}

const json::Value* Args::opt_value(std::string_view key) {
    return lookup(key, false);
}

}  // namespace korvane::commands
