// show_main_window and hide_main_window: the steps they ask of the shell, and null whatever happens.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/table.hpp"

using namespace korvane::base;

namespace {

using namespace korvane::commands;

// Checks two window commands by running them against a Host whose callbacks write down what they
// were asked to do. Each callback appends a verb and a window label to steps, while window_exists
// answers from the windows set. call looks the command up by name and dispatches it, and the tests
// compare steps as an ordered list, so a changed order fails as surely as a missing step.
struct RecordingHost {
    std::set<std::string> windows = {"main", "gif-control", "gif-region"};
    std::vector<std::string> steps;
    Host host;

    // The callbacks capture this object's address, so a copied RecordingHost would go on recording
    // into the original.
    RecordingHost() {
        host.window_exists = [this](std::string_view l) { return windows.count(std::string(l)) > 0; };
        auto step = [this](const char* what) {
            return [this, what](std::string_view l) {
                steps.push_back(std::string(what) + " " + std::string(l));
            };
        };
        host.show_window = step("show");
        host.hide_window = step("hide");
        host.unminimize_window = step("unminimize");
        host.focus_window = step("focus");
    }
};

Answer call(const char* name, Host& host, bool raw = false) {
    Request r;
    r.name = name;
    r.raw = raw;
    r.json_text = raw ? "" : "{\"ignored\":1}";
    const CommandEntry* e = find_command(name);
    EXPECT_NE(e, nullptr);
    EXPECT_FALSE(e->async);
    return dispatch(r, host);
}

TEST(WindowCommands, ShowHidesThePickerThenRestoresAndFocusesMain) {
    RecordingHost h;
    EXPECT_EQ(call("show_main_window", h.host).kind, AnswerKind::Null);
    // gif-control is in the set as well, yet no step may name it.
    EXPECT_EQ(h.steps,
              (std::vector<std::string>{"hide gif-region", "show main", "unminimize main", "focus main"}));
    h.steps.clear();
    EXPECT_EQ(call("hide_main_window", h.host, true).kind, AnswerKind::Null);
    EXPECT_EQ(h.steps, (std::vector<std::string>{"hide main"}));
}

TEST(WindowCommands, MissingWindowsAndAnEmptyHostStillAnswerNull) {
    RecordingHost h;
    h.windows = {"main"};
    EXPECT_EQ(call("show_main_window", h.host).kind, AnswerKind::Null);
    // Without gif-region in the set the hide step drops out and the rest keep their order.
    EXPECT_EQ(h.steps, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    Host empty;
    EXPECT_EQ(call("show_main_window", empty).kind, AnswerKind::Null);
    EXPECT_EQ(call("hide_main_window", empty).kind, AnswerKind::Null);
}

}  // namespace
