// Which input method the views meet: the desktop's choice, the built-in one in place of an X input
// method that has no server, or an X input method server that answers.
#include "shell/input_method.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvane::shell;

// One row of the plan table. Rows are filled by position, so reordering the fields of this struct
// or of the situation would change what the rows mean.
struct PlanCase {
    const char* name;
    // Filled in the order environment's choice, desktop's setting, locale name, and whether an X
    // input method server answers.
    InputMethodSituation situation;
    InputMethodPlan plan;
};

TEST(InputMethod, PlanFollowsTheDesktopAndTheServers) {
    // The rows fix an order of precedence: environment, then setting, then locale. With "fcitx",
    // "xim", "zh_CN.UTF-8" and a live server, the first value decides and the plan is AsChosen.
    // The same word can also lead to different plans: without a server, "xim" gives XServer from
    // the environment but BuiltIn from the setting.
    const PlanCase cases[] = {
        {"a Chinese desktop without an input method gets the built-in one",
         {"", "", "zh_CN.UTF-8", false},
         InputMethodPlan::BuiltIn},
        {"Japanese, Korean and Thai alike", {"", "", "ja_JP.UTF-8", false}, InputMethodPlan::BuiltIn},
        {"a bare language name", {"", "", "ko", false}, InputMethodPlan::BuiltIn},
        {"a Chinese desktop with a server meets it", {"", "", "zh_TW.UTF-8", true}, InputMethodPlan::XServer},
        {"an English desktop keeps its choice", {"", "", "en_US.UTF-8", true}, InputMethodPlan::AsChosen},
        {"matched by the first two letters, as the toolkit does",
         {"", "", "ZH_cn", false},
         InputMethodPlan::BuiltIn},
        {"a one-letter name", {"", "", "z", false}, InputMethodPlan::AsChosen},
        {"the C locale", {"", "", "C", false}, InputMethodPlan::AsChosen},
        {"a named module is kept", {"ibus", "", "zh_CN.UTF-8", false}, InputMethodPlan::AsChosen},
        {"a named X input method is met even without a server",
         {"xim", "", "en_US.UTF-8", false},
         InputMethodPlan::XServer},
        {"the environment wins over the setting",
         {"fcitx", "xim", "zh_CN.UTF-8", true},
         InputMethodPlan::AsChosen},
        {"the desktop's setting wins over the locale",
         {"", "ibus", "zh_CN.UTF-8", false},
         InputMethodPlan::AsChosen},
        {"a setting naming the X input method without a server",
         {"", "xim", "en_US.UTF-8", false},
         InputMethodPlan::BuiltIn},
        {"a setting naming the X input method with a server",
         {"", "xim", "en_US.UTF-8", true},
         InputMethodPlan::XServer},
    };
    for (const PlanCase& c : cases) EXPECT_EQ(plan_input_method(c.situation), c.plan) << c.name;
}

TEST(InputMethod, ServerAskedForAndAnswering) {
    // The name runs from after "@im=" to the next "@" or the end, so "@im=uim@other=x" gives
    // "uim". A missing or empty entry gives an empty name.
    EXPECT_EQ(xim_server_asked("@im=fcitx"), "fcitx");
    EXPECT_EQ(xim_server_asked("@im=uim@other=x"), "uim");
    EXPECT_EQ(xim_server_asked("@im="), "");
    EXPECT_EQ(xim_server_asked(""), "");
    EXPECT_EQ(xim_server_asked("@other=x"), "");

    // Live servers are listed with their "@server=" prefix while the asked name comes without it,
    // so a bare "uim" in the list does not count.
    const std::vector<std::string> live = {"@server=uim", "@server=fcitx"};
    EXPECT_TRUE(xim_server_answers("fcitx", live));
    EXPECT_TRUE(xim_server_answers("", live)) << "no name asked: the first live server";
    EXPECT_FALSE(xim_server_answers("ibus", live)) << "a server not running";
    EXPECT_FALSE(xim_server_answers("", {})) << "no server at all";
    EXPECT_FALSE(xim_server_answers("uim", {"uim"})) << "a name not announced as a server";
}

}  // namespace
