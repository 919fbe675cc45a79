// Finishing recordings. The first call that finds a session idle encodes it on a thread of the blocking
// pool; calls arriving meanwhile poll its state every 60 ms (no lock held while they sleep) and get the
// same file or message.
#include "commands/gif_finish.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "commands/gif_screen.hpp"
#include "commands/pools.hpp"
#include "commands/rec_clock.hpp"
#include "commands/save.hpp"
#include "image/imageio.hpp"
#include "recording/gifrec.hpp"
#include "recording/stored_frame.hpp"

namespace korvane::commands {

using namespace std::chrono;
using recording::GifFrame;

namespace {

using FileOrMessage = std::variant<std::vector<uint8_t>, std::string>;

constexpr milliseconds kPoll{60};
constexpr seconds kLongestWait{300};

constexpr const char* kCancelled = "编码已取消";

// Stores the encode's outcome, unless a restart has replaced its run meanwhile: the session then belongs to
// the new recording, and the outcome only to the call that waited for it.
void store_outcome(GifRecSession& s, const std::shared_ptr<std::atomic<bool>>& run, EncodeState outcome) {
    std::lock_guard lock(s.encode_mu);
    if (s.encode_state.run == run) s.encode_state = std::move(outcome);
}

FileOrMessage store_failure(GifRecSession& s, const std::shared_ptr<std::atomic<bool>>& run,
                            std::string message) {
    store_outcome(s, run, EncodeState{EncodeKind::Failed, {}, message, nullptr});
    return message;
}

FileOrMessage encode_job(Host& host, const std::shared_ptr<GifRecSession>& session, uint64_t id,
                         uint64_t issued) {
    GifRecSession& s = *session;
    // The stored and decoded frames of a recording are freed here: their memory goes back as they go.
    const base::GiveMemoryBack give_back;
    const auto clock = rec_clock();
    const auto started = clock->now();
    const auto run = std::make_shared<std::atomic<bool>>(false);
    for (;;) {
        {
            std::lock_guard lock(s.encode_mu);
            // Restarted since this call was issued: what the session holds now is the new recording's,
            // its frames and its file alike.
            if (issued < s.restarted_by) return std::string(kCancelled);
            if (s.encode_state.kind == EncodeKind::Done) return s.encode_state.file;
            if (s.encode_state.kind == EncodeKind::Failed) return s.encode_state.message;
            if (s.encode_state.kind == EncodeKind::Idle) {
                s.encode_state.kind = EncodeKind::Encoding;
                s.encode_state.run = run;
                // A cancel that came before this run began.
                if (s.cancelled.load()) run->store(true);
                break;
            }
        }
        if (clock->now() - started > kLongestWait) return std::string("编码等待超时");
        clock->sleep_for(kPoll);
    }

    std::vector<std::vector<uint8_t>> taken;
    std::vector<int64_t> times;
    {
        std::lock_guard frames(s.pending_mu);
        // A restart between the two locks: the frames now pending are the new recording's.
        if (run->load()) return store_failure(s, run, kCancelled);
        if (s.pending_frames.empty()) {
            store_outcome(s, run, EncodeState{});
            // A capture that failed before its first frame says why.
            if (auto why = gif_screen::failure(id)) return *why;
            return std::string("没有捕获到帧");
        }
        taken.swap(s.pending_frames);
        times.swap(s.pending_times);
        s.pending_bytes.store(0, std::memory_order_relaxed);
    }

    const int64_t interval_ns = std::llround(1e9 / static_cast<double>(std::max<uint32_t>(s.fps, 1)));
    KeptFrames kept = drop_repeats(std::move(taken), times, interval_ns);
    recording::GifFrameSource source;
    source.count = kept.frames.size();
    source.delays = std::move(kept.delays);
    source.size = [&kept](uint64_t i) { return recording::frame_size_of(kept.frames[i]); };
    // The stored frames not yet decoded and the file share the session's memory limit.
    std::atomic<uint64_t> stored{0};
    for (const auto& f : kept.frames) stored.fetch_add(f.size(), std::memory_order_relaxed);
    source.max_held = kMaxPendingBytes;
    source.held = [&stored] { return stored.load(std::memory_order_relaxed); };
    // Decoded a batch at a time; each stored frame is released once decoded.
    source.load = [&kept, &stored](uint64_t i) {
        auto decoded = recording::decode_png_rgba(kept.frames[i]);
        stored.fetch_sub(kept.frames[i].size(), std::memory_order_relaxed);
        std::vector<uint8_t>().swap(kept.frames[i]);
        return decoded;
    };
    auto progress = [&host, id](uint64_t done, uint64_t total) {
        if (host.emit) host.emit("gif-encode-progress", gif_progress_json(id, done, total));
    };
    auto result =
        recording::encode_gif_pro(std::move(source), s.fps, s.loop_count, s.max_width, run.get(), progress);
    if (auto* e = std::get_if<std::string>(&result)) return store_failure(s, run, *e);
    auto& file = std::get<std::vector<uint8_t>>(result);
    // Finished, but replaced by a restart meanwhile: the file is the recording before's, kept by no one.
    if (run->load()) return store_failure(s, run, kCancelled);
    store_outcome(s, run, EncodeState{EncodeKind::Done, file, {}, nullptr});
    s.touch();
    return std::move(file);
}

}  // namespace

std::string gif_progress_json(uint64_t id, uint64_t done, uint64_t total) {
    return "{\"id\":" + std::to_string(id) + ",\"done\":" + std::to_string(done) +
           ",\"total\":" + std::to_string(total) + "}";
}

KeptFrames drop_repeats(std::vector<std::vector<uint8_t>> frames, const std::vector<int64_t>& times,
                        int64_t interval_ns) {
    constexpr int64_t kCentisecond = 10'000'000;
    constexpr int64_t kShortest = 2;  // hundredths
    const size_t n = frames.size();
    interval_ns = std::max<int64_t>(interval_ns, 1);
    // Capture times from the first frame on, never going back.
    std::vector<int64_t> at(n);
    for (size_t i = 0; i < n; ++i) {
        const int64_t given = i < times.size() ? times[i] : kNoCaptureTime;
        const int64_t before = i == 0 ? 0 : at[i - 1];
        at[i] = given == kNoCaptureTime ? (i == 0 ? 0 : before + interval_ns) : std::max(given, before);
    }
    const int64_t origin = n > 0 ? at[0] : 0;
    auto cs = [](int64_t ns) { return (ns + kCentisecond / 2) / kCentisecond; };

    KeptFrames out;
    std::vector<int64_t> ends;  // end time of each kept frame from the first frame's capture, in ns
    auto delay_of = [&](size_t k) { return cs(ends[k]) - (k == 0 ? 0 : cs(ends[k - 1])); };
    for (size_t i = 0; i < n; ++i) {
        const int64_t end = (i + 1 < n ? at[i + 1] : at[i] + interval_ns) - origin;
        const bool merge = !out.frames.empty() &&
                           (out.frames.back() == frames[i] || delay_of(out.frames.size() - 1) < kShortest);
        if (merge) {
            ends.back() = end;
            std::vector<uint8_t>().swap(frames[i]);
            continue;
        }
        out.frames.push_back(std::move(frames[i]));
        ends.push_back(end);
    }
    // A last frame too short to show goes to the one before it.
    if (out.frames.size() >= 2 && delay_of(out.frames.size() - 1) < kShortest) {
        out.frames.pop_back();
        ends[ends.size() - 2] = ends.back();
        ends.pop_back();
    }
    for (size_t k = 0; k < out.frames.size(); ++k)
        out.delays.push_back(static_cast<uint32_t>(std::clamp<int64_t>(delay_of(k), kShortest, 65535)));
    return out;
}

std::variant<std::vector<uint8_t>, std::string> ensure_encoded(Host& host,
                                                               std::shared_ptr<GifRecSession> session,
                                                               uint64_t id, uint64_t issued) {
    auto job = run_blocking([&host, &session, id, issued] { return encode_job(host, session, id, issued); });
    if (auto* e = std::get_if<std::string>(&job)) {
        // The job ended by an exception: a session it had marked as encoding must not stay so.
        std::lock_guard lock(session->encode_mu);
        if (session->encode_state.kind == EncodeKind::Encoding) session->encode_state = EncodeState{};
        return "编码任务失败: " + *e;
    }
    return std::move(std::get<0>(job));
}

Answer gif_rec_finish(const Request& request, Host& host) {
    Args args(request);
    const uint64_t id = args.u64("id");
    if (args.failed()) return args.error_answer();
    auto session = session_arc(id);
    if (!session) return Answer::error("录制会话不存在");
    auto file = ensure_encoded(host, std::move(session), id, issue_number(request));
    if (auto* e = std::get_if<std::string>(&file)) return Answer::error(*e);
    return Answer::raw(std::move(std::get<std::vector<uint8_t>>(file)));
}

Answer gif_rec_save(const Request& request, Host& host) {
    Args args(request);
    const uint64_t id = args.u64("id");
    const std::string path = args.text("path");
    if (args.failed()) return args.error_answer();
    auto session = session_arc(id);
    if (!session) return Answer::error("录制会话不存在");
    auto file = ensure_encoded(host, std::move(session), id, issue_number(request));
    if (auto* e = std::get_if<std::string>(&file)) return Answer::error(*e);
    if (auto e = write_file(path, std::get<std::vector<uint8_t>>(file))) return Answer::error(*e);
    if (host.grant_open) host.grant_open(path);
    return Answer::null();
}

namespace {

// save_gif encodes its frames one after another at about 0.2 µs a pixel, and a frame costs about as much as
// sixteen pixels of its own (1.7 µs each for 1 × 1 frames): this bound keeps a call within about four
// seconds beside the frames it was given (16 megapixels of frames, or nearly a million tiny ones).
constexpr uint64_t kMaxSaveGifWork = kMaxFramePixels;
constexpr uint64_t kFrameWork = 16;

}  // namespace

Answer save_gif(const Request& request, Host&) {
    Args args(request);
    std::vector<uint8_t> data = args.byte_array("data");
    const uint32_t frame_count = args.u32("frameCount");
    const uint32_t width = args.u32("width");
    const uint32_t height = args.u32("height");
    const uint32_t fps = args.u32("fps");
    const uint16_t loop_count = args.u16("loopCount");
    const uint32_t max_width = args.u32("maxWidth");
    const std::string path = args.text("path");
    if (args.failed()) return args.error_answer();
    auto mismatch = [&](unsigned __int128 expected) {
        std::string digits;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(expected % 10)));
            expected /= 10;
        } while (expected != 0);
        return Answer::error("帧数据长度不符：期望 " + digits + "，实际 " + std::to_string(data.size()));
    };
    // Every product of the caller's numbers is taken in 128 bits, where none can wrap: a frame size below
    // 2^66 and a length below 2^98.
    using Wide = unsigned __int128;
    const Wide frame_size = Wide{width} * height * 4;
    if (frame_size == 0) return mismatch(0);
    const Wide expected = frame_size * frame_count;
    if (expected != data.size()) return mismatch(expected);
    // The frames are held, so their sizes now fit the memory, and are encoded one after another.
    if (Wide{width} * height * frame_count + Wide{kFrameWork} * frame_count > kMaxSaveGifWork) {
        return Answer::error("GIF 帧数据过大: " + std::to_string(frame_count) + " 帧 " +
                             std::to_string(width) + "×" + std::to_string(height));
    }
    std::vector<GifFrame> frames;
    frames.reserve(frame_count);
    const auto piece = static_cast<size_t>(frame_size);
    for (uint32_t i = 0; i < frame_count; ++i) {
        const auto* begin = data.data() + i * piece;
        frames.push_back(GifFrame{std::vector<uint8_t>(begin, begin + piece), width, height});
    }
    std::vector<uint8_t>().swap(data);
    auto file = recording::encode_gif(std::move(frames), fps, loop_count, max_width);
    if (auto* e = std::get_if<std::string>(&file)) return Answer::error(*e);
    if (auto e = write_file(path, std::get<std::vector<uint8_t>>(file))) return Answer::error(*e);
    return Answer::null();
}

}  // namespace korvane::commands
