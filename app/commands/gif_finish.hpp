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

// The number of a call issued after every restart so far.
inline constexpr uint64_t kLatestCall = UINT64_MAX;

// The session's GIF file, encoding it on the blocking pool if no call has yet; or the message. `issued`
// is the number of the call asking (see `issue`): a call issued before the session's recording was
// restarted is answered "编码已取消", whatever the session holds by the time it runs.
std::variant<std::vector<uint8_t>, std::string> ensure_encoded(Host& host,
                                                               std::shared_ptr<GifRecSession> session,
                                                               uint64_t id, uint64_t issued = kLatestCall);

// The frames to write, each with its delay in hundredths of a second. Frame i is on screen from its
// capture time to the next frame's (the last one for one interval); the delays are the differences of
// those end times rounded to whole hundredths, so the remainders carry over and the delays add up to the
// captured time. An immediate repeat is dropped and its time goes to the frame it repeats; so is a frame
// that would follow one shown for less than 2 hundredths (players stretch shorter delays).
struct KeptFrames {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> delays;
};
// `times`: capture times in ns beside the frames (kNoCaptureTime: one interval after the frame before).
KeptFrames drop_repeats(std::vector<std::vector<uint8_t>> frames, const std::vector<int64_t>& times,
                        int64_t interval_ns);

Answer gif_rec_finish(const Request&, Host&);
Answer gif_rec_save(const Request&, Host&);
Answer save_gif(const Request&, Host&);

}  // namespace korvane::commands
