// Calling commands as the shell does, for the command tests: a JSON body with an empty host, and the
// header of a pixel answer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "commands/table.hpp"

namespace korvane::testing {

// Runs one command with a JSON body and a host that lends nothing.
inline commands::Answer call_json(const std::string& name, const std::string& json) {
    commands::Request r;
    r.name = name;
    r.json_text = json;
    commands::Host host;
    return commands::dispatch(r, host);
}

// The four little-endian numbers (width, height, width, height) of a pixel answer; checks that the
// answer is bytes and that their count matches the header.
inline std::array<uint32_t, 4> frame_header(const commands::Answer& a) {
    std::array<uint32_t, 4> h{};
    EXPECT_EQ(a.kind, commands::AnswerKind::Bytes) << a.text;
    if (a.bytes.size() < 16) return h;
    for (int k = 0; k < 4; ++k) {
        h[k] = a.bytes[k * 4] | (a.bytes[k * 4 + 1] << 8) | (a.bytes[k * 4 + 2] << 16) |
               (static_cast<uint32_t>(a.bytes[k * 4 + 3]) << 24);
    }
    EXPECT_EQ(a.bytes.size(), 16 + size_t{h[0]} * h[1] * 4);
    return h;
}

}  // namespace korvane::testing
