// Recording sessions: the in-memory store of one GIF recording's frames between capture and encoding,
// with its limits, its encode state and the idle sweep.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "commands/rec_clock.hpp"
#include "commands/table.hpp"

namespace korvane::commands {

inline constexpr size_t kMaxPendingFrames = 3600;
inline constexpr uint64_t kMaxPendingBytes = 805306368;  // 768 MiB
inline constexpr std::chrono::seconds kSessionIdle{1800};
// The most pixels a frame sent by a caller may have, by its header: what a GIF frame sensibly holds (a 4K
// screen is 8.3 M), so that no frame costs the finish more than a large screen's recording. A captured
// frame is a display's region, bounded as any picture decoded.
inline constexpr uint64_t kMaxFramePixels = uint64_t{1} << 24;
// The capture time of a frame sent by a caller: it is taken to follow the one before by one interval.
inline constexpr int64_t kNoCaptureTime = -1;

// The limit a session refused a frame at, so the user can be told why a recording ended.
enum class SessionLimit : uint8_t { None, Frames, Memory };

enum class EncodeKind : uint8_t { Idle, Encoding, Done, Failed };

struct EncodeState {
    EncodeKind kind = EncodeKind::Idle;
    std::vector<uint8_t> file;  // Done
    std::string message;        // Failed
    // Encoding: the running encode's own cancel flag. A restart raises it and sets the state back to idle,
    // so the encode of the recording before can neither take the new frames nor store its file.
    std::shared_ptr<std::atomic<bool>> run;
};

struct GifRecSession {
    std::mutex last_used_mu;
    RecClock::time_point last_used;
    std::mutex encode_mu;
    EncodeState encode_state;
    // The number of the restart that began the session's current recording (see `issue`): a finish issued
    // before it was for the recording that restart replaced. Written under the frame lock and the encode
    // state lock together, so either one reads it.
    uint64_t restarted_by = 0;
    std::mutex pending_mu;
    std::vector<std::vector<uint8_t>> pending_frames;
    // Beside each pending frame its capture time in recording time (ns), or kNoCaptureTime.
    std::vector<int64_t> pending_times;
    std::atomic<uint64_t> pending_bytes{0};
    uint32_t fps = 1;
    uint32_t max_width = 0;
    uint16_t loop_count = 0;
    std::atomic<bool> cancelled{false};
    bool from_screen = false;
    // Set when the first frame is refused; back to None when the recording is restarted.
    std::atomic<SessionLimit> limit_reached{SessionLimit::None};

    void touch();
    // The frames and the file held are freed, and the heap's free memory goes back to the system.
    ~GifRecSession();
};

uint64_t gif_session_alloc(uint32_t fps, uint16_t loop_count, uint32_t max_width, bool from_screen);
std::shared_ptr<GifRecSession> session_arc(uint64_t id);
// Appends a frame to the session, or refuses it: a frame without pixels ("空帧数据: 图片尺寸为 {w}x{h}"),
// one larger than `max_pixels` or than the session's first frame, from its header ("帧解码失败:
// 图片尺寸过大: {w}x{h}"), and one past a limit (`limit_text`, and a screen recording is stopped). A frame
// for an unknown session is dropped without a word.
base::Fault gif_push_frame(uint64_t id, std::vector<uint8_t> frame, int64_t captured_ns = kNoCaptureTime,
                           uint64_t max_pixels = kMaxFramePixels);
// "已达帧数上限，录制已停止", "已达内存上限，录制已停止": the refusal of a frame past the limit.
std::string limit_text(SessionLimit limit);
void gif_rec_cancel_local(uint64_t id);

// Frames pending in a session (table lock, then the session's frame lock), or none without a session.
std::optional<size_t> session_frame_count(uint64_t id);

// How full a session is, read at once under its frame lock.
struct SessionFill {
    size_t frames = 0;
    uint64_t bytes = 0;
    SessionLimit reached = SessionLimit::None;
};
std::optional<SessionFill> session_fill(uint64_t id);
// A restarted recording's session: no frames, 0 bytes, encode state back to idle (a running encode is
// cancelled), and the calls issued before `restart` (the restart's number) no longer its own.
void reset_session(uint64_t id, uint64_t restart);

// The "x-session-id" header value as a session id, or none.
std::optional<uint64_t> parse_session_header(const std::string& value);

Answer gif_rec_start(const Request&, Host&);
Answer gif_rec_add_frame(const Request&, Host&);
Answer gif_rec_cancel(const Request&, Host&);

}  // namespace korvane::commands
