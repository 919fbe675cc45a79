// Which input method the views meet, decided once at start-up from the environment, the toolkit's
// setting, the locale and the X input method servers that answer.
//
// The toolkit reaches an X input method server (XIM) through a module that asks for the X window of the
// widget holding the focus; the web view's drawing area has none, so the first click into a text field
// makes it one. A view drawn without GPU compositing shows nothing in an X window of its own, and one
// drawn with compositing shows nothing more once the window is made under it: either way the window's
// picture freezes while the page goes on taking every key and click. Where that module is in use, each
// view is given its own X window before it first draws and is drawn with compositing, which shows in it.
// Where the module would only be taken for the locale and no server answers, it has nothing to talk to:
// the built-in module takes its place and composes keys the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

enum class InputMethodPlan {
    AsChosen,  // another module (a desktop's own, such as ibus or fcitx), left as the desktop chose it
    BuiltIn,   // the toolkit's built-in module in place of an X input method with no server
    XServer,   // the X input method module: the views get their own X window and compositing
};

struct InputMethodSituation {
    std::string_view env_module;      // GTK_IM_MODULE, empty when unset
    std::string_view setting_module;  // the toolkit's gtk-im-module setting, empty when unset
    std::string_view locale;          // the character-type locale, such as "zh_CN.UTF-8"
    bool server_answers = false;      // an X input method server answers the name XMODIFIERS gives
};

InputMethodPlan plan_input_method(const InputMethodSituation& situation);

// The server name XMODIFIERS asks for ("@im=fcitx" gives "fcitx"); empty when it names none.
std::string xim_server_asked(std::string_view xmodifiers);

// Whether a live server, named as the root window announces it ("@server=NAME"), answers the name asked
// for; with no name asked, the first live server answers.
bool xim_server_answers(std::string_view asked, const std::vector<std::string>& live_servers);

}  // namespace korvane::shell
