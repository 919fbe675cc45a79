// Finishing and saving: once-only encoding shared by concurrent calls, stills keeping their length,
// failures kept by the session, cancelling, and save_gif's checks.
#include "commands/gif_finish.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "commands/gif_screen.hpp"
#include "core/recording/gif_reader.hpp"
#include "image/export.hpp"

using namespace korvane::commands;
using korvane::test::read_gif;

namespace {

// Tests how captured JPEG frames become a GIF. drop_repeats merges equal neighbours and turns
// capture times or the frame rate into delays in hundredths of a second; gif_rec_finish encodes a
// session once and keeps the result, which gif_rec_save writes out; save_gif encodes raw pixels
// without a session. Sessions are reached by id and last until gif_rec_cancel_local, so each test
// that opens one also cancels it. Frames count as repeats when their bytes are equal, which is why
// the tests push the same JPEG again to make one.
std::vector<uint8_t> jpeg_of(uint8_t r, uint8_t g, uint8_t b, uint32_t w = 32, uint32_t h = 24) {
    auto img = korvane::image::ImageBuf::make(w, h, 3);
    for (size_t i = 0; i < img.data.size(); i += 3) img.data[i] = r, img.data[i + 1] = g, img.data[i + 2] = b;
    return std::get<std::vector<uint8_t>>(korvane::image::encode_jpeg(img, 90));
}

// Records progress events as "name payload" strings. The callback holds `this`, so the object must
// stay in place while its host is in use. The mutex is needed because two threads may emit through
// one host; tests that read `events` directly do so only after the calls have returned.
struct EventHost {
    std::mutex mu;
    std::vector<std::string> events;
    Host host;
    EventHost() {
        host.emit = [this](std::string_view e, std::string_view p) {
            std::lock_guard lock(mu);
            events.push_back(std::string(e) + " " + std::string(p));
        };
    }
    size_t count() {
        std::lock_guard lock(mu);
        return events.size();
    }
};

Answer call(const std::string& name, const std::string& json, Host& host) {
    Request r;
    r.name = name;
    r.json_text = json;
    return dispatch(r, host);
}

std::string id_args(uint64_t id) {
    return "{\"id\":" + std::to_string(id) + "}";
}

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + name;
}

// A file that cannot be opened gives an empty vector, so comparing it with real GIF bytes fails.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Marks n frames as having no capture time, which makes drop_repeats space them by the interval
// alone.
std::vector<int64_t> no_times(size_t n) {
    return std::vector<int64_t>(n, kNoCaptureTime);
}

// Nanoseconds per frame, rounded: 10 fps gives 100000000 and 15 fps gives 66666667.
int64_t interval_of(uint32_t fps) {
    return std::llround(1e9 / fps);
}

TEST(GifFinish, DropRepeatsGivesTheirTimeToTheFrameTheyRepeat) {
    const std::vector<uint8_t> A{1, 2}, B{3, 4}, C{1, 2, 3};
    // At 10 fps a frame lasts 10 hundredths. The second A adds its 10 to the first, giving 20; the
    // last A stays, because B stands between and only neighbours are merged.
    auto kept = drop_repeats({A, A, B, A}, no_times(4), interval_of(10));
    EXPECT_EQ(kept.frames, (std::vector<std::vector<uint8_t>>{A, B, A}));
    EXPECT_EQ(kept.delays, (std::vector<uint32_t>{20, 10, 10}));
    kept = drop_repeats({A, A, A, A, A}, no_times(5), interval_of(15));
    EXPECT_EQ(kept.frames.size(), 1u);
    // Rounding happens on the total: 5 · 66.67 ms = 333 ms gives 33, whereas rounding each frame
    // to 7 first would give 35.
    EXPECT_EQ(kept.delays, std::vector<uint32_t>{33});          // 5/15 s, not 5 × round(100/15)
    kept = drop_repeats({A, C}, no_times(2), interval_of(30));  // a different length is a different frame
    EXPECT_EQ(kept.frames.size(), 2u);
    kept = drop_repeats(std::vector<std::vector<uint8_t>>(3000, A), no_times(3000), interval_of(1));
    // 3000 s would be 300000 hundredths, but a GIF stores a delay in 16 bits, so it stops at
    // 65535.
    EXPECT_EQ(kept.delays, std::vector<uint32_t>{65535});
    // Capture times rule over the rate: a slow capture and a pause left out of the times.
    kept = drop_repeats({A, B, A, B}, {0, 120'000'000, 250'000'000, 251'000'000}, interval_of(10));
    // The frames start at 0, 120, 250 and 251 ms, and the last one is given one interval, ending
    // at 351 ms. The first two delays are 12 and 13. The frame at 251 ms is too short to show, so
    // its time goes to the one before: 250 to 351 ms gives 10.
    EXPECT_EQ(kept.delays, (std::vector<uint32_t>{12, 13, 10}));  // the 1 ms frame is dropped
    EXPECT_EQ(kept.frames, (std::vector<std::vector<uint8_t>>{A, B, A}));
}

TEST(GifFinish, DelaysAddUpToTheCapturedTimeAtAnyRate) {
    const std::vector<uint8_t> A{1}, B{2};
    for (uint32_t fps : {5u, 12u, 15u, 24u, 29u, 30u, 45u, 60u}) {
        const int64_t interval = interval_of(fps);
        // 10 s of alternating frames whose capture times wander by up to ±3 ms around the cadence.
        const size_t n = 10 * fps;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<int64_t> times;
        for (size_t i = 0; i < n; ++i) {
            frames.push_back(i % 2 ? B : A);
            // 7919 leaves 2 when divided by 7, so the remainder runs through 0 to 6 and the offset
            // through −3 to +3 ms. From one frame to the next it falls by at most 5 ms, less than
            // the 16.7 ms interval at 60 fps, so the times keep rising.
            times.push_back(static_cast<int64_t>(i) * interval +
                            (static_cast<int64_t>(i * 7919 % 7) - 3) * 1'000'000);
        }
        // The formula puts the first frame at −3 ms; the recording has to start at 0.
        times[0] = 0;
        // The last frame has no successor and counts for one interval. Dividing nanoseconds by 1e7
        // gives hundredths of a second.
        const double captured_cs = static_cast<double>(times.back() + interval) / 1e7;
        const auto kept = drop_repeats(frames, times, interval);
        uint64_t sum = 0;
        for (uint32_t d : kept.delays) {
            EXPECT_GE(d, 2u) << fps;
            sum += d;
        }
        // One percent is about 10 hundredths here, so rounding errors must not pile up. At 29 fps,
        // rounding each 34.5 ms frame to 3 would total 870 instead of about 1000.
        EXPECT_NEAR(static_cast<double>(sum), captured_cs, captured_cs * 0.01) << fps << " fps";
        // At 30 fps neighbours are at least 33.3 − 5 = 28.3 ms apart, above the 2-hundredths
        // minimum, so no frame may be lost. At 45 fps the gap can shrink to 17.2 ms, and dropping
        // frames is allowed.
        if (fps <= 30) {
            EXPECT_EQ(kept.frames.size(), n) << fps;
        }
    }
}

TEST(GifFinish, OnceOnlyEncodeWithProgressAndStills) {
    EventHost h;
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    // An empty session answers an error, but this one is not kept: the same id encodes normally
    // once frames are pushed.
    EXPECT_EQ(call("gif_rec_finish", id_args(id), h.host).text, "没有捕获到帧");
    const auto red = jpeg_of(250, 0, 0), blue = jpeg_of(0, 0, 250);
    for (const auto* f : {&red, &red, &blue, &red}) gif_push_frame(id, *f);
    const Answer first = call("gif_rec_finish", id_args(id), h.host);
    ASSERT_EQ(first.kind, AnswerKind::Bytes) << first.text;
    const auto info = read_gif(first.bytes);
    // Red, red, blue, red becomes three frames, and the progress total counts these three, not the
    // four pushed.
    EXPECT_EQ(info.delays, (std::vector<int>{20, 10, 10}));
    EXPECT_EQ(h.events,
              (std::vector<std::string>{
                  "gif-encode-progress {\"id\":" + std::to_string(id) + ",\"done\":1,\"total\":3}",
                  "gif-encode-progress {\"id\":" + std::to_string(id) + ",\"done\":2,\"total\":3}",
                  "gif-encode-progress {\"id\":" + std::to_string(id) + ",\"done\":3,\"total\":3}"}));
    // Later calls get the same bytes without encoding, also with new frames pending.
    gif_push_frame(id, blue);
    const Answer second = call("gif_rec_finish", id_args(id), h.host);
    EXPECT_EQ(second.bytes, first.bytes);
    EXPECT_EQ(h.events.size(), 3u);
    const std::string path = temp_path("korvane_finish.gif");
    EXPECT_EQ(
        call("gif_rec_save", "{\"id\":" + std::to_string(id) + ",\"path\":\"" + path + "\"}", h.host).kind,
        AnswerKind::Null);
    EXPECT_EQ(slurp(path), first.bytes);
    // Still three events: saving reuses the finished bytes and does not encode again.
    EXPECT_EQ(h.events.size(), 3u);
    // A saved file may then be opened from the page; a failed save grants nothing.
    std::vector<std::string> granted;
    h.host.grant_open = [&](const std::string& p) { granted.push_back(p); };
    call("gif_rec_save", "{\"id\":" + std::to_string(id) + ",\"path\":\"" + path + "\"}", h.host);
    call("gif_rec_save", "{\"id\":" + std::to_string(id) + ",\"path\":\"/no/such/dir/y.gif\"}", h.host);
    // Two saves ran with the hook set, and only the one that succeeded reported its path.
    EXPECT_EQ(granted, std::vector<std::string>{path});
    // The hook refers to the local `granted` and is removed before the next save.
    h.host.grant_open = nullptr;
    EXPECT_EQ(
        call("gif_rec_save", "{\"id\":" + std::to_string(id) + ",\"path\":\"/no/such/dir/x.gif\"}", h.host)
            .text.rfind("写入失败: ", 0),
        0u);
    gif_rec_cancel_local(id);
    // Cancelling discards the finished bytes too, so neither finish nor save can find them
    // afterwards.
    EXPECT_EQ(call("gif_rec_finish", id_args(id), h.host).text, "录制会话不存在");
    EXPECT_EQ(
        call("gif_rec_save", "{\"id\":" + std::to_string(id) + ",\"path\":\"" + path + "\"}", h.host).text,
        "录制会话不存在");

    // All frames equal: one frame as long as all of them.
    const uint64_t still = gif_session_alloc(25, 0, 0, false);
    for (int i = 0; i < 6; ++i) gif_push_frame(still, red);
    EventHost h2;
    const Answer one = call("gif_rec_finish", id_args(still), h2.host);
    // Six frames at 25 fps last 6 · 4 = 24 hundredths.
    EXPECT_EQ(read_gif(one.bytes).delays, std::vector<int>{24});
    EXPECT_EQ(h2.events, std::vector<std::string>{"gif-encode-progress {\"id\":" + std::to_string(still) +
                                                  ",\"done\":1,\"total\":1}"});
    gif_rec_cancel_local(still);
}

TEST(GifFinish, SimultaneousCallsShareOneEncode) {
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    // Each frame has its own shade of red, from 0 to 236, so none is merged and one encode reports
    // exactly 60 steps. A second encode would bring the count to 120. The checks hold whether the
    // second call arrives during the encode or after it.
    for (int i = 0; i < 60; ++i) gif_push_frame(id, jpeg_of(static_cast<uint8_t>(i * 4), 100, 50, 320, 240));
    EventHost h;
    auto a = std::async(std::launch::async, [&] { return call("gif_rec_finish", id_args(id), h.host); });
    auto b = std::async(std::launch::async, [&] { return call("gif_rec_finish", id_args(id), h.host); });
    const Answer ra = a.get(), rb = b.get();
    ASSERT_EQ(ra.kind, AnswerKind::Bytes) << ra.text;
    EXPECT_EQ(ra.bytes, rb.bytes);
    EXPECT_EQ(h.count(), 60u);  // one encode's progress
    gif_rec_cancel_local(id);
}

TEST(GifFinish, FailuresStayWithTheSession) {
    EventHost h;
    const uint64_t bad = gif_session_alloc(10, 0, 0, false);
    gif_push_frame(bad, jpeg_of(1, 2, 3));
    // A valid first frame does not save the recording: one undecodable frame fails the whole
    // encode.
    gif_push_frame(bad, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    const std::string msg = call("gif_rec_finish", id_args(bad), h.host).text;
    EXPECT_EQ(msg.rfind("帧解码失败: ", 0), 0u) << msg;
    // The session answers with the same message again.
    EXPECT_EQ(call("gif_rec_finish", id_args(bad), h.host).text, msg);
    gif_rec_cancel_local(bad);

    // Cancelled while encoding: the running call fails, later ones find no session.
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    for (int i = 0; i < 200; ++i) gif_push_frame(id, jpeg_of(static_cast<uint8_t>(i), 7, 9, 320, 240));
    Host cancelling;
    std::atomic<bool> once{false};
    cancelling.emit = [&](std::string_view, std::string_view) {
        // The first progress event cancels the session from inside the encode, so the test needs
        // no timing. The exchange lets only that one event do it.
        if (!once.exchange(true)) gif_rec_cancel_local(id);
    };
    EXPECT_EQ(call("gif_rec_finish", id_args(id), cancelling).text, "编码已取消");
    EXPECT_EQ(call("gif_rec_finish", id_args(id), h.host).text, "录制会话不存在");

    // Cancelled after a finish looked the session up, before its encode began: nothing is encoded.
    const uint64_t late = gif_session_alloc(10, 0, 0, false);
    gif_push_frame(late, jpeg_of(1, 2, 3));
    // The shared pointer keeps the session object alive after cancelling removes its id.
    // ensure_encoded is then called directly, because gif_rec_finish would already stop at the
    // lookup.
    auto held = session_arc(late);
    gif_rec_cancel_local(late);
    EXPECT_EQ(std::get<std::string>(ensure_encoded(h.host, held, late)), "编码已取消");
    EXPECT_EQ(held->encode_state.kind, EncodeKind::Failed);
}

TEST(GifFinish, SaveGifChecksAndWrites) {
    Host host;
    const std::string path = temp_path("korvane_save.gif");
    // `data` is JSON text pasted into the request. The length expected from it is count · w · h ·
    // 4, four bytes a pixel.
    auto save = [&](const std::string& data, uint32_t count, uint32_t w, uint32_t h, uint32_t max_width = 0) {
        return call("save_gif",
                    "{\"data\":" + data + ",\"frameCount\":" + std::to_string(count) +
                        ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                        ",\"fps\":20,\"loopCount\":0,\"maxWidth\":" + std::to_string(max_width) +
                        ",\"path\":\"" + path + "\"}",
                    host);
    };
    EXPECT_EQ(save("[1,2,3]", 1, 0, 5).text, "帧数据长度不符：期望 0，实际 3");
    // Zero matches zero, yet a frame without width is still refused, with the same message.
    EXPECT_EQ(save("[]", 1, 0, 5).text, "帧数据长度不符：期望 0，实际 0");
    // No frames has its own message, although the expected length would be 0 here as well.
    EXPECT_EQ(save("[]", 0, 2, 2).text, "没有可编码的帧");
    EXPECT_EQ(save("[1,2,3,4]", 2, 1, 1).text, "帧数据长度不符：期望 8，实际 4");
    EXPECT_EQ(save("[1,2,3,4]", 4000000000u, 65535, 65535).text,
              "帧数据长度不符：期望 68717379600000000000，实际 4");
    // Two 2×1 frames; repeats are kept.
    EXPECT_EQ(save("[255,0,0,255,255,0,0,255,255,0,0,255,255,0,0,255]", 2, 2, 1).kind, AnswerKind::Null);
    const auto info = read_gif(slurp(path));
    EXPECT_EQ(info.width, 2);
    // Sizes whose products wrap in 64 bits (a frame of 2^64 + 4 bytes, 2^64 bytes) are refused as the
    // exact lengths they ask for, and the file saved before stays.
    const auto saved = slurp(path);
    std::string sixteen = "[0";
    for (int i = 1; i < 16; ++i) sixteen += ",0";
    sixteen += "]";
    // The sides are 2^31 + 65537 and 2^31 − 65535, whose product is 2^62 + 1. A frame then needs
    // 2^64 + 4 bytes and four frames 2^66 + 16. In 64 bits this would wrap to 16, exactly the
    // length sent, and pass the length check.
    EXPECT_EQ(save(sixteen, 4, 2147549185u, 2147418113u).text,
              "帧数据长度不符：期望 73786976294838206480，实际 16");
    EXPECT_EQ(save(sixteen, 1, 2147483648u, 2147483648u).text,
              "帧数据长度不符：期望 18446744073709551616，实际 16");
    EXPECT_EQ(slurp(path), saved);
    // At 20 fps each frame lasts 5. The two equal frames stay separate, unlike in a recording.
    EXPECT_EQ(info.delays, (std::vector<int>{5, 5}));
    std::string wide = "[";
    for (int i = 0; i < 70000 * 4; ++i) wide += i ? ",0" : "0";
    wide += "]";
    // The length is right, 70000 · 4 values, so the request gets as far as the size check: a GIF
    // stores its sides in 16 bits, at most 65535.
    EXPECT_EQ(save(wide, 1, 70000, 1).text, "GIF 尺寸过大: 70000×1");
    EXPECT_EQ(save("[1,2,3,4]", 1, 1, 1).kind, AnswerKind::Null);
    // Each frame counts as sixteen pixels besides its own: nearly a million 1 × 1 frames at most.
    const uint32_t most = (1u << 24) / 17;
    std::string tiny = "[0";
    for (uint32_t i = 1; i < (most + 1) * 4; ++i) tiny += ",0";
    tiny += "]";
    EXPECT_EQ(save(tiny, most + 1, 1, 1).text, "GIF 帧数据过大: " + std::to_string(most + 1) + " 帧 1×1");
    // 256 does not fit a byte, so the request fails while its arguments are parsed.
    EXPECT_EQ(call("save_gif",
                   "{\"data\":[256],\"frameCount\":1,\"width\":1,\"height\":1,\"fps\":1,\"loopCount\":0,"
                   "\"maxWidth\":0,\"path\":\"x\"}",
                   host)
                  .text.rfind("invalid args `data`", 0),
              0u);
}

}  // namespace
