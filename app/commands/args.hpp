// Reading a command's arguments from its JSON body, in table order, with the shell's error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_value.hpp"
#include "commands/table.hpp"
#include "watermark/config.hpp"

namespace korvane::commands {

// The text source of the mosaic command, read from an object (keys matched exactly, others ignored) or
// from an array in field order (shorter arrays keep the later defaults, longer ones are refused).
struct MosaicTextSpec {
    std::string text;
    std::string font_path;
    float font_size = 200.0f;
    std::string color = "#FFFFFF";
    uint32_t canvas_w = 1200;
    uint32_t canvas_h = 800;
};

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
    watermark::DocumentConfig config(std::string_view key);
    // Optional readers: a missing key or null is absent.
    std::optional<std::string> opt_text(std::string_view key);
    std::optional<double> opt_number(std::string_view key);
    std::optional<bool> opt_bool(std::string_view key);
    std::optional<uint8_t> opt_u8(std::string_view key);
    std::optional<uint32_t> opt_u32(std::string_view key);
    std::optional<MosaicTextSpec> opt_mosaic_text_spec(std::string_view key);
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
    std::optional<std::string> opt_text_impl(std::string_view key, bool required);
    std::optional<double> opt_number_impl(std::string_view key, bool required);
    std::optional<uint32_t> u32_impl(std::string_view key, bool required);

    const Request& request_;
    base::json::Value body_;
    std::optional<std::string> error_;
};

// "invalid args `{key}` for command `{name}`: {cause}"
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause);

}  // namespace korvane::commands
