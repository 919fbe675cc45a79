// Region picker and recording bar commands on a fake Host and the scripted capture facility.
#include "commands/gif_region.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "commands/capture.hpp"
#include "commands/gif_screen.hpp"
#include "support/fake_capture.hpp"

using namespace korvane::commands;
using korvane::test::FakeCapture;
using korvane::test::FakeDisplay;

namespace {

// Runs the region picker and recording bar commands by name through dispatch and checks their
// answers together with what they did to the windows. FakeHost's hooks append a text line to steps
// for window changes and events, so comparing steps checks order as well as arguments, and
// clearing it isolates the next command. Display data comes from FakeCapture; a test that changes
// a display or makes the list fail installs the facility again before its next call. The picked
// region lives both in process memory and in a file under data_dir, so forget_region_in_memory is
// what makes a later read depend on the file.
struct FakeHost {
    std::set<std::string> windows = {"main", "gif-control", "gif-region"};
    std::map<std::string, bool> visible;
    std::vector<std::string> steps;
    // Physical pixels, like the display sizes: at scale 2 the bar is 640 logical units wide. Empty
    // stands for a window whose size can't be read.
    std::optional<std::pair<uint32_t, uint32_t>> bar_outer = std::make_pair(1280u, 64u);
    std::optional<std::string> data_dir;
    Host host;

    // The hooks capture this, so a FakeHost must stay where it was built: a copy's hooks would
    // still write into the original.
    FakeHost() {
        // Looked up at each call, so a test can make a window go missing halfway by erasing its
        // name.
        host.window_exists = [this](std::string_view l) { return windows.count(std::string(l)) > 0; };
        host.show_window = [this](std::string_view l) {
            steps.push_back("show " + std::string(l));
            visible[std::string(l)] = true;
        };
        host.hide_window = [this](std::string_view l) {
            steps.push_back("hide " + std::string(l));
            visible[std::string(l)] = false;
        };
        host.focus_window = [this](std::string_view l) { steps.push_back("focus " + std::string(l)); };
        host.move_window = [this](std::string_view l, double x, double y) {
            steps.push_back("move " + std::string(l) + " " + num(x) + "," + num(y));
            return true;
        };
        host.resize_window = [this](std::string_view l, double w, double h) {
            steps.push_back("resize " + std::string(l) + " " + num(w) + "x" + num(h));
            return true;
        };
        host.outer_size = [this](std::string_view) { return bar_outer; };
        host.is_visible = [this](std::string_view l) -> std::optional<bool> {
            // operator[] inserts false for an unknown label, so a window that was never shown
            // counts as hidden.
            return visible[std::string(l)];
        };
        host.app_data_dir = [this] { return data_dir; };
        host.emit = [this](std::string_view e, std::string_view p) {
            steps.push_back("emit " + std::string(e) + " " + std::string(p));
        };
    }
    // %g drops trailing zeros and keeps six significant digits: 400.0 gives "400" and 401.5 stays
    // "401.5", which lets the expected steps be written plainly.
    static std::string num(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
};

Answer call(const std::string& name, const std::string& json, Host& host) {
    Request r;
    r.name = name;
    r.json_text = json;
    return dispatch(r, host);
}

class GifRegion : public ::testing::Test {
  protected:
    void SetUp() override {
        // Positions and sizes are physical pixels. The second display starts at 2880, which at
        // scale 2 is 1440 in the logical units the windows are moved in.
        fake.displays = {FakeDisplay{0, 0, 2880, 1800, true, 2.0f, {}},
                         FakeDisplay{2880, 0, 2560, 1440, false, 2.0f, {}}};
        install_capture(fake.facility());
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/korvane-region-XXXXXX";
        dir = mkdtemp(tmpl);
        h.data_dir = dir;
        // A region picked by an earlier test in the same process would otherwise answer for this
        // one.
        forget_region_in_memory();
    }
    void TearDown() override {
        // Uninstalled while fake is still alive, since the facility goes on reading its fields
        // after installation.
        install_capture(nullptr);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    FakeCapture fake;
    FakeHost h;
    std::string dir;
};

TEST_F(GifRegion, PickStartPlacesThePickerAndStoresTheShot) {
    ASSERT_EQ(call("gif_region_pick_start", R"({"monitor":1})", h.host).kind, AnswerKind::Null);
    // Display 1 halved by its scale: 2880,0 becomes 1440,0 and 2560x1440 becomes 1280x720. There
    // is no show or focus step, because the picker stays hidden until gif_region_ready.
    EXPECT_EQ(h.steps, (std::vector<std::string>{"move gif-region 1440,0", "resize gif-region 1280x720",
                                                 "emit gif-region-shot-ready 1"}));
    const Answer shot = call("gif_region_get_shot", "{}", h.host);
    ASSERT_EQ(shot.kind, AnswerKind::Bytes);
    // Reading the shot doesn't use it up: a second read returns the same bytes.
    EXPECT_EQ(call("gif_region_get_shot", "{}", h.host).bytes, shot.bytes);
    // The header as '<iiII' and the JPEG decoded by Pillow to the display's size.
    const std::string path = dir + "/shot.bin";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // Python opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(shot.bytes.data()), shot.bytes.size());
    // Sixteen header bytes hold four little-endian 32-bit fields, x and y signed, then width and
    // height unsigned; the JPEG follows directly. The header keeps physical pixels, unlike the
    // window steps.
    FILE* p =
        popen(("/usr/bin/python3 -c \"import struct,io,sys;from PIL import Image;b=open('" + path +
               "','rb').read();print(struct.unpack('<iiII',b[:16]), Image.open(io.BytesIO(b[16:])).size)\"")
                  .c_str(),
              "r");
    char buf[256] = {};
    // No line arrives when the script fails, for instance without Pillow, and the test ends here.
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(buf), "(2880, 0, 2560, 1440) (2560, 1440)\n");

    // An index past the list keeps the earlier shot.
    EXPECT_EQ(call("gif_region_pick_start", R"({"monitor":2})", h.host).text, "显示器索引超出范围");
    EXPECT_EQ(call("gif_region_get_shot", "{}", h.host).bytes, shot.bytes);

    // Scale 0 is taken as 0.1; the snapshot job ending abnormally and the window missing have their messages.
    fake.displays[0].scale = 0.0f;
    install_capture(fake.facility());
    h.steps.clear();
    ASSERT_EQ(call("gif_region_pick_start", R"({"monitor":0})", h.host).kind, AnswerKind::Null);
    EXPECT_EQ(h.steps[0], "move gif-region 0,0");
    // 2880 / 0.1 = 28800 and 1800 / 0.1 = 18000.
    EXPECT_EQ(h.steps[1], "resize gif-region 28800x18000");
    const auto colour = fake.colour;
    // Takes effect without a new install. The exception must come back as an answer, with its
    // what() text after the prefix, and not escape from dispatch.
    fake.colour = [](uint64_t) -> std::array<uint8_t, 4> { throw std::runtime_error("display gone"); };
    EXPECT_EQ(call("gif_region_pick_start", R"({"monitor":0})", h.host).text, "截屏任务失败: display gone");
    fake.colour = colour;
    h.windows.erase("gif-region");
    EXPECT_EQ(call("gif_region_pick_start", R"({"monitor":0})", h.host).text, "划选窗口未初始化");
}

TEST_F(GifRegion, ReadyShowsOnlyAHiddenPicker) {
    EXPECT_EQ(call("gif_region_ready", "{}", h.host).kind, AnswerKind::Null);
    EXPECT_EQ(h.steps, (std::vector<std::string>{"show gif-region", "focus gif-region"}));
    h.steps.clear();
    EXPECT_EQ(call("gif_region_ready", "{}", h.host).kind, AnswerKind::Null);
    // The first call set the window visible through the show hook, so the second has nothing to do
    // and doesn't steal the focus again.
    EXPECT_TRUE(h.steps.empty());
    // With no windows at all, ready and cancel still answer null, where pick_start reports an
    // error.
    h.windows.clear();
    EXPECT_EQ(call("gif_region_ready", "{}", h.host).kind, AnswerKind::Null);
    EXPECT_EQ(call("gif_region_cancel", "{}", h.host).kind, AnswerKind::Null);
}

TEST_F(GifRegion, CommitStoresWritesEmitsAndHides) {
    // The shortest side accepted is 8: a width of 7 is refused even with a height of 100, while 8
    // by 8 passes below.
    EXPECT_EQ(call("gif_region_commit", R"({"x":0,"y":0,"w":7,"h":100})", h.host).text, "录制区域太小");
    ASSERT_EQ(call("gif_region_commit", R"({"x":120,"y":80,"w":8,"h":8})", h.host).kind, AnswerKind::Null);
    // The commit names no monitor and no pick was started in this test, so the region carries 0.
    // The same text serves as event payload, file content and selection answer.
    const std::string picked = R"({"monitor":0,"x":120,"y":80,"w":8,"h":8})";
    EXPECT_EQ(h.steps, (std::vector<std::string>{"emit gif-region-picked " + picked, "hide gif-region"}));
    std::ifstream in(dir + "/gif_region.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), picked);
    EXPECT_EQ(call("gif_region_selection", "{}", h.host).text, picked);

    // A fresh start reads the file; a read-only folder still answers null, emits and hides.
    forget_region_in_memory();
    EXPECT_EQ(call("gif_region_selection", "{}", h.host).text, picked);
    h.data_dir = "/proc/no-such-folder";
    h.steps.clear();
    // A negative x is accepted, as displays can lie left of the origin.
    EXPECT_EQ(call("gif_region_commit", R"({"x":-5,"y":0,"w":640,"h":360})", h.host).kind, AnswerKind::Null);
    EXPECT_EQ(h.steps.size(), 2u);
    forget_region_in_memory();
    // The commit's region was held in memory only, since its folder can't be created, so
    // forgetting it leaves nothing.
    EXPECT_EQ(call("gif_region_selection", "{}", h.host).text, "null");
    h.data_dir.reset();
    EXPECT_EQ(call("gif_region_selection", "{}", h.host).text, "null");
}

TEST_F(GifRegion, RegionFileReading) {
    // One file content and the selection it must give. An array needs exactly five numbers, in the
    // order monitor, x, y, w, h. An object may carry unknown keys, but each of the five must be
    // there once as an integer in range; 2147483648 is one past the largest signed 32-bit value.
    struct Case {
        const char* text;
        const char* answer;  // region_json or "null"
    } cases[] = {
        {"[1,-1920,0,800,600]", R"({"monitor":1,"x":-1920,"y":0,"w":800,"h":600})"},
        {R"({"monitor":0,"x":1,"y":2,"w":30,"h":40,"extra":{"a":[1,"b"]},"note":"x"})",
         R"({"monitor":0,"x":1,"y":2,"w":30,"h":40})"},
        {R"({"monitor":0,"x":1,"x":2,"y":2,"w":30,"h":40})", "null"},     // repeated key
        {R"({"monitor":0,"x":1,"w":30,"h":40})", "null"},                 // missing key
        {R"({"monitor":0,"x":2147483648,"y":2,"w":30,"h":40})", "null"},  // out of range
        {R"({"monitor":-1,"x":1,"y":2,"w":30,"h":40})", "null"},
        {R"({"monitor":0,"x":1.5,"y":2,"w":30,"h":40})", "null"},
        {R"({"monitor":0,"x":null,"y":2,"w":30,"h":40})", "null"},
        {"[1,2,3,4]", "null"},
        {"[1,2,3,4,5,6]", "null"},
        {"{broken", "null"},
        {"", "null"},
    };
    for (const auto& c : cases) {
        forget_region_in_memory();
        // The stream closes with the statement, so the command reads the complete text. The empty
        // case leaves an existing file of zero bytes, not a missing one.
        std::ofstream(dir + "/gif_region.json", std::ios::trunc) << c.text;
        EXPECT_EQ(call("gif_region_selection", "{}", h.host).text, c.answer) << c.text;
    }
}

TEST_F(GifRegion, RegionFileIsReplacedWithoutFollowingPlantedLinks) {
    // Links planted where a temporary or the file itself would be: both outside files stay as they were.
    const std::string outside = dir + "/outside", planted = dir + "/planted";
    std::ofstream(outside) << "keep";
    std::ofstream(planted) << "keep";
    // Temporary names ending in this process's id and the next one are both occupied before the
    // commit.
    for (int pid : {getpid(), getpid() + 1}) {
        ASSERT_EQ(::symlink(outside.c_str(), (dir + "/gif_region.json.tmp" + std::to_string(pid)).c_str()),
                  0);
    }
    // Opening the region file for writing would go through this link and overwrite planted;
    // replacing the directory entry leaves the target alone.
    ASSERT_EQ(::symlink(planted.c_str(), (dir + "/gif_region.json").c_str()), 0);
    ASSERT_EQ(call("gif_region_commit", R"({"x":1,"y":2,"w":30,"h":40})", h.host).kind, AnswerKind::Null);
    for (const std::string& p : {outside, planted}) {
        std::ifstream in(p);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep") << p;
    }
    struct stat st {};
    // lstat examines the entry itself. stat would follow a remaining link and report a regular
    // file either way.
    ASSERT_EQ(::lstat((dir + "/gif_region.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    forget_region_in_memory();
    EXPECT_EQ(call("gif_region_selection", "{}", h.host).text, R"({"monitor":0,"x":1,"y":2,"w":30,"h":40})");
    // No temporary is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    // The two outside files, the two planted temporary links and the region file.
    EXPECT_EQ(entries, 5u);

    // A file far larger than any region, sparse here, is not read.
    ASSERT_EQ(::truncate((dir + "/gif_region.json").c_str(), off_t{3} << 30), 0);
    forget_region_in_memory();
    EXPECT_EQ(call("gif_region_selection", "{}", h.host).text, "null");
}

TEST_F(GifRegion, BarGoesToTheTopCentreOfThePrimary) {
    ASSERT_EQ(call("open_gif_control", "{}", h.host).kind, AnswerKind::Null);
    // In logical units the primary is 2880 / 2 = 1440 wide and the bar 1280 / 2 = 640, so its left
    // edge is (1440 - 640) / 2 = 400. The picker is hidden first.
    EXPECT_EQ(h.steps, (std::vector<std::string>{"hide gif-region", "move gif-control 400,0",
                                                 "show gif-control", "focus gif-control"}));
    h.steps.clear();
    ASSERT_EQ(call("open_gif_control", "{}", h.host).kind,
              AnswerKind::Null);  // visible: moved, not refocused
    EXPECT_EQ(h.steps, (std::vector<std::string>{"hide gif-region", "move gif-control 400,0"}));
    h.bar_outer = std::make_pair(9000u, 64u);
    h.steps.clear();
    call("open_gif_control", "{}", h.host);
    // The bar is 4500 logical units against 1440, which would centre it at a negative x; the
    // position stops at the display's left edge.
    EXPECT_EQ(h.steps[1], "move gif-control 0,0");  // wider than the display

    fake.list_fails = true;  // no display list: a 1920-wide area at scale 1, the bar 640 when unreadable
    install_capture(fake.facility());
    h.bar_outer.reset();
    h.steps.clear();
    call("open_gif_control", "{}", h.host);
    // (1920 - 640) / 2 = 640.
    EXPECT_EQ(h.steps[1], "move gif-control 640,0");
    EXPECT_EQ(call("close_gif_control", "{}", h.host).kind, AnswerKind::Null);
    EXPECT_EQ(h.steps.back(), "hide gif-control");

    h.windows.erase("gif-control");
    h.steps.clear();
    EXPECT_EQ(call("open_gif_control", "{}", h.host).text, "控制条窗口未初始化");
    // The picker is hidden before the bar window is looked for, so that step remains even when the
    // command fails.
    EXPECT_EQ(h.steps, std::vector<std::string>{"hide gif-region"});
    EXPECT_EQ(call("close_gif_control", "{}", h.host).kind, AnswerKind::Null);
}

TEST_F(GifRegion, OnAServerThatMarksNoPrimaryTheBarGoesToTheMainWindowsDisplay) {
    // One monitor of 1280 × 800 and one of 960 × 640 beside it, neither marked primary.
    fake.displays = {FakeDisplay{0, 0, 1280, 800, false, 1.0f, {}},
                     FakeDisplay{1280, 0, 960, 640, false, 1.0f, {}}};
    install_capture(fake.facility());
    h.bar_outer = std::make_pair(477u, 27u);
    std::optional<DisplayArea> main_display = DisplayArea{0, 0, 1280, 800, 1.0};
    // Captures main_display by reference, so assigning to it later moves the main window to
    // another display without setting the hook again.
    h.host.display_of = [&](std::string_view label) { return label == "main" ? main_display : std::nullopt; };
    call("open_gif_control", "{}", h.host);
    // (1280 - 477) / 2 = 401.5; the half unit is kept, not rounded.
    EXPECT_EQ(h.steps[1], "move gif-control 401.5,0");
    main_display = DisplayArea{1280, 0, 960, 640, 1.0};
    h.steps.clear();
    call("open_gif_control", "{}", h.host);
    // The display's own origin is added: 1280 + (960 - 477) / 2 = 1521.5.
    EXPECT_EQ(h.steps[1], "move gif-control 1521.5,0");
    // At scale 2 the display's physical pixels are halved into logical units.
    main_display = DisplayArea{0, 0, 2560, 1600, 2.0};
    h.bar_outer = std::make_pair(954u, 54u);
    h.steps.clear();
    call("open_gif_control", "{}", h.host);
    // 2560 / 2 = 1280 and 954 / 2 = 477, the same logical sizes as in the first case and so the
    // same position.
    EXPECT_EQ(h.steps[1], "move gif-control 401.5,0");

    // A display marked primary wins over the main window's.
    fake.displays[1].primary = true;
    install_capture(fake.facility());
    h.bar_outer = std::make_pair(477u, 27u);
    h.steps.clear();
    call("open_gif_control", "{}", h.host);
    // The main window is still on the display at the origin, so only the primary at x 1280 can
    // give this value.
    EXPECT_EQ(h.steps[1], "move gif-control 1521.5,0");

    // Neither: the assumed 1920-wide display.
    fake.list_fails = true;
    install_capture(fake.facility());
    main_display.reset();
    h.steps.clear();
    call("open_gif_control", "{}", h.host);
    // (1920 - 477) / 2 = 721.5, with the bar's size still readable.
    EXPECT_EQ(h.steps[1], "move gif-control 721.5,0");
}

}  // namespace
