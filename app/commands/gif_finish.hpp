// Finishing recordings: a session is encoded once, its file kept and handed to every later request;
// saving raw frames to a GIF without a session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/gif_sessions.hpp"
#include "commands/table.hpp"

namespace korvane::commands {

// {"id":…,"done":…,"total":…}
std::string gif_progress_json(uint64_t id, uint64_t done, uint64_t total);

// The session's GIF file, encoding it on the blocking pool if no call has yet; or the message.
std::variant<std::vector<uint8_t>, std::string> ensure_encoded(Host& host,
                                                               std::shared_ptr<GifRecSession> session,
                                                               uint64_t id);

// The kept frames after dropping immediate repeats, each with its delay: a dropped repeat's delay is
// added to the frame kept before it (at most 65,535), so stills keep their length.
struct KeptFrames {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> delays;
};
KeptFrames drop_repeats(std::vector<std::vector<uint8_t>> frames, uint32_t delay);

Answer gif_rec_finish(const Request&, Host&);
Answer gif_rec_save(const Request&, Host&);
Answer save_gif(const Request&, Host&);

}  // namespace korvane::commands
