// Recording sessions. Lock order: the table before a session's locks; a session's pending frames before
// its encode state. The table is never held while a recording is stopped or a session cancelled.
#include "commands/gif_sessions.hpp"

#include <algorithm>
#include <map>

#include "base/messages.hpp"
#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "commands/gif_screen.hpp"
#include "image/imageio.hpp"
#include "recording/stored_frame.hpp"

namespace korvane::commands {

namespace {

std::mutex g_sessions_mu;
std::map<uint64_t, std::shared_ptr<GifRecSession>>& sessions() {
    static std::map<uint64_t, std::shared_ptr<GifRecSession>> s;
    return s;
}
std::atomic<uint64_t> g_next_id{1};

}  // namespace

GifRecSession::~GifRecSession() {
    const base::GiveMemoryBack give_back;
    std::vector<std::vector<uint8_t>>().swap(pending_frames);
    encode_state = EncodeState{};
}

void GifRecSession::touch() {
    const auto now = rec_clock()->now();
    std::lock_guard lock(last_used_mu);
    last_used = now;
}

uint64_t gif_session_alloc(uint32_t fps, uint16_t loop_count, uint32_t max_width, bool from_screen) {
    std::vector<uint64_t> idle;
    {
        const auto now = rec_clock()->now();
        std::lock_guard lock(g_sessions_mu);
        for (auto& [id, s] : sessions()) {
            {
                std::lock_guard enc(s->encode_mu);
                if (s->encode_state.kind == EncodeKind::Encoding) continue;
            }
            std::lock_guard used(s->last_used_mu);
            if (now - s->last_used > kSessionIdle) idle.push_back(id);
        }
    }
    for (uint64_t id : idle) gif_rec_cancel_local(id);

    const uint64_t id = g_next_id.fetch_add(1);
    auto s = std::make_shared<GifRecSession>();
    s->last_used = rec_clock()->now();
    s->fps = std::max<uint32_t>(fps, 1);
    s->max_width = max_width;
    s->loop_count = loop_count;
    s->from_screen = from_screen;
    std::lock_guard lock(g_sessions_mu);
    sessions()[id] = std::move(s);
    return id;
}

std::shared_ptr<GifRecSession> session_arc(uint64_t id) {
    std::lock_guard lock(g_sessions_mu);
    auto it = sessions().find(id);
    if (it == sessions().end()) return nullptr;
    it->second->touch();
    return it->second;
}

namespace {

// A frame is bounded from its header before anything of it is decoded: every frame by the most pixels its
// source may send, every later one also by the first's (it is resized to the first's size or smaller
// anyway). A frame whose header cannot be read is kept, and its fault is told when the recording is encoded
// (its decoding fails at the header, before anything is allocated for its pixels).
base::Fault frame_too_large(const std::optional<std::pair<uint32_t, uint32_t>>& size,
                            const std::vector<std::vector<uint8_t>>& pending, uint64_t max_pixels) {
    if (!size) return std::nullopt;
    uint64_t bound = max_pixels;
    if (!pending.empty()) {
        if (const auto first = recording::frame_size_of(pending.front()))
            bound = std::min(bound, uint64_t{first->first} * first->second);
    }
    if (uint64_t{size->first} * size->second <= bound) return std::nullopt;
    return base::message::kFrameDecodeFailed + image::size_too_large_text(size->first, size->second);
}

}  // namespace

std::string limit_text(SessionLimit limit) {
    return std::string("已达") + (limit == SessionLimit::Memory ? "内存" : "帧数") + "上限，录制已停止";
}

base::Fault gif_push_frame(uint64_t id, std::vector<uint8_t> frame, int64_t captured_ns,
                           uint64_t max_pixels) {
    auto s = session_arc(id);
    if (!s) return std::nullopt;
    const auto size = recording::frame_size_of(frame);
    // A frame without pixels would fix the recording's size at nothing: refused before it is looked at more.
    if (size && (size->first == 0 || size->second == 0)) {
        s->touch();
        return "空帧数据: 图片尺寸为 " + std::to_string(size->first) + "x" + std::to_string(size->second);
    }
    base::Fault refusal;
    bool full = false;
    {
        std::lock_guard lock(s->pending_mu);
        // A frame too large is refused to its caller alone: the recording goes on.
        refusal = frame_too_large(size, s->pending_frames, max_pixels);
        const uint64_t bytes = s->pending_bytes.load(std::memory_order_relaxed);
        if (!refusal) {
            const bool many = s->pending_frames.size() >= kMaxPendingFrames;
            if (many || bytes + frame.size() > kMaxPendingBytes) {
                full = true;
                const SessionLimit reached = many ? SessionLimit::Frames : SessionLimit::Memory;
                auto none = SessionLimit::None;
                s->limit_reached.compare_exchange_strong(none, reached);
                refusal = limit_text(reached);
            } else {
                s->pending_bytes.store(bytes + frame.size(), std::memory_order_relaxed);
                s->pending_frames.push_back(std::move(frame));
                s->pending_times.push_back(captured_ns);
            }
        }
    }
    // Only the flag: this runs on the capture thread, which must not wait for itself or for a stop that is
    // waiting for it.
    if (full && s->from_screen) gif_screen::request_stop(id);
    s->touch();
    return refusal;
}

void gif_rec_cancel_local(uint64_t id) {
    // The recording and its session end in one turn: a restart never finds the session without its
    // recording, nor starts a recording for a session that is gone.
    const auto turn = gif_screen::take_turn();
    gif_screen::forget(id);
    std::shared_ptr<GifRecSession> removed;
    {
        std::lock_guard lock(g_sessions_mu);
        auto it = sessions().find(id);
        if (it == sessions().end()) return;
        removed = std::move(it->second);
        sessions().erase(it);
        removed->cancelled.store(true);
        std::lock_guard enc(removed->encode_mu);
        if (removed->encode_state.run) removed->encode_state.run->store(true);
    }
}

std::optional<size_t> session_frame_count(uint64_t id) {
    std::lock_guard lock(g_sessions_mu);
    auto it = sessions().find(id);
    if (it == sessions().end()) return std::nullopt;
    std::lock_guard frames(it->second->pending_mu);
    return it->second->pending_frames.size();
}

std::optional<SessionFill> session_fill(uint64_t id) {
    std::lock_guard lock(g_sessions_mu);
    auto it = sessions().find(id);
    if (it == sessions().end()) return std::nullopt;
    auto& s = *it->second;
    std::lock_guard frames(s.pending_mu);
    return SessionFill{s.pending_frames.size(), s.pending_bytes.load(std::memory_order_relaxed),
                       s.limit_reached.load()};
}

void reset_session(uint64_t id, uint64_t restart) {
    std::lock_guard lock(g_sessions_mu);
    auto it = sessions().find(id);
    if (it == sessions().end()) return;
    auto& s = *it->second;
    std::lock_guard frames(s.pending_mu);
    std::lock_guard enc(s.encode_mu);
    s.pending_frames.clear();
    s.pending_times.clear();
    s.pending_bytes.store(0, std::memory_order_relaxed);
    s.limit_reached.store(SessionLimit::None);
    if (s.encode_state.run) s.encode_state.run->store(true);
    s.encode_state = EncodeState{};
    s.restarted_by = std::max(s.restarted_by, restart);
}

std::optional<uint64_t> parse_session_header(const std::string& value) {
    if (value.empty()) return std::nullopt;
    for (unsigned char c : value) {
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
    }
    size_t i = value[0] == '+' ? 1 : 0;
    if (i == value.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Answer gif_rec_start(const Request& request, Host&) {
    Args args(request);
    const uint32_t fps = args.u32("fps");
    const uint16_t loop_count = args.u16("loopCount");
    const uint32_t max_width = args.u32("maxWidth");
    if (args.failed()) return args.error_answer();
    return Answer::json(std::to_string(gif_session_alloc(fps, loop_count, max_width, false)));
}

Answer gif_rec_add_frame(const Request& request, Host&) {
    std::optional<uint64_t> id;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "x-session-id") {
            id = parse_session_header(value);
            break;
        }
    }
    if (!id) return Answer::error("缺少会话 id（x-session-id 头）");
    if (!request.raw) return Answer::error(base::message::kBodyNotRaw);
    if (request.bytes.empty()) return Answer::error("空帧数据");
    if (auto e = gif_push_frame(*id, request.bytes)) return Answer::error(*e);
    return Answer::null();
}

Answer gif_rec_cancel(const Request& request, Host&) {
    Args args(request);
    const uint64_t id = args.u64("id");
    if (args.failed()) return args.error_answer();
    gif_rec_cancel_local(id);
    return Answer::null();
}

}  // namespace korvane::commands
