// Recording sessions: ids, the frame and byte limits, the idle sweep on a hand-driven clock, the
// "x-session-id" header and cancelling.
#include "commands/gif_sessions.hpp"

#include <gtest/gtest.h>

#include "commands/gif_finish.hpp"
#include "core/recording/gif_reader.hpp"
#include "image/export.hpp"
#include "support/commands.hpp"
#include "support/fake_capture.hpp"

using namespace korvane::commands;
using namespace std::chrono;

namespace {

Answer add_frame(std::map<std::string, std::string> headers, bool raw, std::vector<uint8_t> body) {
    Request r;
    r.name = "gif_rec_add_frame";
    r.raw = raw;
    r.bytes = std::move(body);
    if (!raw) r.json_text = "{}";
    r.headers = std::move(headers);
    Host host;
    return dispatch(r, host);
}

Answer call(const std::string& name, const std::string& json) {
    return korvane::testing::call_json(name, json);
}

// A w × h PNG of one grey.
std::vector<uint8_t> png_of(uint32_t w, uint32_t h, uint8_t grey) {
    auto img = korvane::image::ImageBuf::make(w, h, 3);
    std::fill(img.data.begin(), img.data.end(), grey);
    return std::get<std::vector<uint8_t>>(korvane::image::encode_png(img));
}

// The signature and header of a PNG claiming w × h pixels, and nothing after them.
std::vector<uint8_t> png_claiming(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    b.insert(b.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

TEST(GifSessions, IdsGrowAndFpsZeroIsStoredAsOne) {
    const uint64_t a = gif_session_alloc(0, 0, 0, false);
    const Answer b = call("gif_rec_start", R"({"fps":0,"loopCount":3,"maxWidth":640})");
    ASSERT_EQ(b.kind, AnswerKind::Json);
    EXPECT_GT(a, 0u);
    EXPECT_EQ(std::stoull(b.text), a + 1);
    EXPECT_EQ(session_arc(a)->fps, 1u);
    const auto s = session_arc(a + 1);
    EXPECT_EQ(s->loop_count, 3);
    EXPECT_EQ(s->max_width, 640u);
    EXPECT_FALSE(s->from_screen);
    gif_rec_cancel_local(a);
    gif_rec_cancel_local(a + 1);
    EXPECT_TRUE(s->cancelled.load());
    EXPECT_EQ(session_arc(a + 1), nullptr);
    EXPECT_EQ(call("gif_rec_cancel", "{\"id\":" + std::to_string(a) + "}").kind, AnswerKind::Null);
    EXPECT_EQ(call("gif_rec_cancel", R"({"id":999999999})").kind, AnswerKind::Null);
    EXPECT_EQ(gif_session_alloc(1, 0, 0, false), a + 2);  // never reused
    gif_rec_cancel_local(a + 2);
}

TEST(GifSessions, FrameAndByteLimits) {
    // A frame past a limit is refused with the limit the bar names, never answered as taken.
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    const std::map<std::string, std::string> header = {{"x-session-id", std::to_string(id)}};
    for (size_t i = 0; i + 1 < kMaxPendingFrames; ++i) ASSERT_EQ(gif_push_frame(id, {1, 2}), std::nullopt);
    EXPECT_EQ(session_frame_count(id), kMaxPendingFrames - 1);
    EXPECT_EQ(add_frame(header, true, {3}).kind, AnswerKind::Null);
    EXPECT_EQ(session_frame_count(id), kMaxPendingFrames);
    EXPECT_EQ(add_frame(header, true, {4}).text, "已达帧数上限，录制已停止");
    EXPECT_EQ(gif_push_frame(id, {5}), std::optional<std::string>("已达帧数上限，录制已停止"));
    EXPECT_EQ(session_frame_count(id), kMaxPendingFrames);
    EXPECT_EQ(session_fill(id)->reached, SessionLimit::Frames);
    gif_rec_cancel_local(id);

    const uint64_t big = gif_session_alloc(10, 0, 0, false);
    gif_push_frame(big, std::vector<uint8_t>(kMaxPendingBytes - 10));
    EXPECT_EQ(add_frame({{"x-session-id", std::to_string(big)}}, true, std::vector<uint8_t>(11)).text,
              "已达内存上限，录制已停止");  // one byte past the limit
    EXPECT_EQ(session_frame_count(big), 1u);
    EXPECT_EQ(gif_push_frame(big, std::vector<uint8_t>(10)), std::nullopt);  // exactly at the limit
    EXPECT_EQ(session_frame_count(big), 2u);
    EXPECT_EQ(session_arc(big)->pending_bytes.load(), kMaxPendingBytes);
    gif_rec_cancel_local(big);
    gif_push_frame(big, {1});  // a cancelled id drops frames quietly
    EXPECT_EQ(session_frame_count(big), std::nullopt);
}

TEST(GifSessions, IdleSweepAtAllocation) {
    auto clock = std::make_shared<korvane::test::ManualClock>();
    install_clock(clock);
    const uint64_t exact = gif_session_alloc(10, 0, 0, false);
    const uint64_t longer = gif_session_alloc(10, 0, 0, false);
    const uint64_t looked_up = gif_session_alloc(10, 0, 0, false);
    const uint64_t encoding = gif_session_alloc(10, 0, 0, false);
    auto longer_ref = session_arc(longer);  // looked up at creation time: 1801 s idle at the sweep
    {
        auto s = session_arc(encoding);
        std::lock_guard lock(s->encode_mu);
        s->encode_state.kind = EncodeKind::Encoding;
    }
    clock->pass(seconds(1));
    session_arc(exact);  // exact is now 1800 s idle at the sweep
    clock->pass(milliseconds(500));
    session_arc(looked_up);  // a lookup refreshes the idle time
    clock->pass(milliseconds(500));
    clock->pass(seconds(1799));
    const uint64_t fresh = gif_session_alloc(10, 0, 0, false);
    EXPECT_NE(session_arc(exact), nullptr);
    EXPECT_EQ(session_arc(longer), nullptr);
    EXPECT_TRUE(longer_ref->cancelled.load());
    EXPECT_NE(session_arc(looked_up), nullptr);
    clock->pass(seconds(100000));
    const uint64_t later = gif_session_alloc(10, 0, 0, false);
    EXPECT_NE(session_arc(encoding), nullptr);  // never swept while encoding
    EXPECT_EQ(session_arc(exact), nullptr);
    for (uint64_t id : {encoding, fresh, later}) gif_rec_cancel_local(id);
    install_clock(nullptr);
}

TEST(GifSessions, SessionHeaderAheadOfBodyChecks) {
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    ASSERT_LT(id, 1000u);
    const std::string plus = "+" + std::to_string(id);
    const std::string zeros = "00" + std::to_string(id);
    EXPECT_EQ(add_frame({{"x-session-id", plus}}, true, {1}).kind, AnswerKind::Null);
    EXPECT_EQ(add_frame({{"X-Session-Id", zeros}}, true, {2}).kind, AnswerKind::Null);
    EXPECT_EQ(session_frame_count(id), 2u);
    const char* const header_msg = "缺少会话 id（x-session-id 头）";
    for (const std::string bad : {"+", "-7", " 7", "7 ", "18446744073709551616", "", "7a", "0x7", "7\x01"}) {
        EXPECT_EQ(add_frame({{"x-session-id", bad}}, false, {}).text, header_msg) << "[" << bad << "]";
    }
    EXPECT_EQ(add_frame({}, true, {1}).text, header_msg);
    EXPECT_EQ(parse_session_header("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(add_frame({{"x-session-id", plus}}, false, {}).text, "请求体不是原始字节");
    EXPECT_EQ(add_frame({{"x-session-id", plus}}, true, {}).text, "空帧数据");
    EXPECT_EQ(add_frame({{"x-session-id", "99999999"}}, true, {1}).kind, AnswerKind::Null);
    gif_rec_cancel_local(id);
}

}  // namespace

TEST(GifSessions, FramesAreBoundedFromTheirHeaders) {
    // Every frame is held to 2^24 pixels (what a GIF frame sensibly holds), every later one also to the
    // first's pixels: a larger one is refused from its header, and the recording goes on without it.
    const uint64_t bounds = gif_session_alloc(10, 0, 0, false);
    const std::map<std::string, std::string> first = {{"x-session-id", std::to_string(bounds)}};
    for (const auto& [w, h] : {std::pair{16384u, 16384u}, {4097u, 4096u}, {16385u, 1024u}, {1u, 16777217u}})
        EXPECT_EQ(add_frame(first, true, png_claiming(w, h)).text,
                  "帧解码失败: 图片尺寸过大: " + std::to_string(w) + "x" + std::to_string(h));
    // Whatever its data, a stored frame is bounded by its header alone.
    std::vector<uint8_t> stored = {'K', 'V', 'R', 'F', 0, 0x40, 0, 0, 0, 0x40, 0, 0};
    stored.resize(27 * 1024, 1);
    EXPECT_EQ(add_frame(first, true, stored).text, "帧解码失败: 图片尺寸过大: 16384x16384");
    EXPECT_EQ(session_frame_count(bounds), 0u);
    EXPECT_EQ(add_frame(first, true, png_claiming(16384, 1024)).kind, AnswerKind::Null);
    EXPECT_EQ(add_frame(first, true, png_claiming(4096, 4096)).kind, AnswerKind::Null);
    EXPECT_EQ(session_frame_count(bounds), 2u);
    gif_rec_cancel_local(bounds);

    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    const std::map<std::string, std::string> session = {{"x-session-id", std::to_string(id)}};
    // A frame without pixels is refused at once, first or later: the recording's size is never nothing.
    EXPECT_EQ(add_frame(session, true, png_claiming(0, 10)).text, "空帧数据: 图片尺寸为 0x10");
    EXPECT_EQ(session_frame_count(id), 0u);
    ASSERT_EQ(add_frame(session, true, png_of(64, 48, 10)).kind, AnswerKind::Null);
    EXPECT_EQ(add_frame(session, true, png_claiming(64, 0)).text, "空帧数据: 图片尺寸为 64x0");
    struct Case {
        std::vector<uint8_t> frame;
        const char* refusal;  // none: kept
    } cases[] = {
        {png_claiming(16384, 16384), "帧解码失败: 图片尺寸过大: 16384x16384"},
        {png_of(65, 48, 20), "帧解码失败: 图片尺寸过大: 65x48"},
        {png_of(48, 64, 30), nullptr},  // as many pixels, turned
        {png_of(64, 48, 40), nullptr},
        {png_of(8, 6, 50), nullptr},
    };
    for (const Case& c : cases) {
        const Answer a = add_frame(session, true, c.frame);
        if (c.refusal != nullptr)
            EXPECT_EQ(a.text, c.refusal);
        else
            EXPECT_EQ(a.kind, AnswerKind::Null) << a.text;
    }
    EXPECT_EQ(session_frame_count(id), 4u);
    EXPECT_EQ(session_fill(id)->reached, SessionLimit::None);
    const Answer gif = call("gif_rec_finish", "{\"id\":" + std::to_string(id) + "}");
    ASSERT_EQ(gif.kind, AnswerKind::Bytes) << gif.text;
    const auto info = korvane::test::read_gif(gif.bytes);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.delays.size(), 4u);
    gif_rec_cancel_local(id);
}
