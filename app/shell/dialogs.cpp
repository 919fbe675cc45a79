// The shell's dialogs: open and save through the desktop's native file chooser, and a message box. Each
// is modal to the calling window and answers when the user closes it: null when cancelled.
#include <string>

#include "shell/state.hpp"

namespace korvane::shell {

using namespace korvane::base;

namespace {

using commands::Answer;
using nlohmann::json;

// Runs the page's dialogs without blocking. run_dialog picks a file chooser or message box, which
// is shown at once while the callback waits in a heap-allocated PendingDialog handed to the
// response signal. The response handler passes the answer to the callback, then deletes the record
// and releases the dialog, so neither may be touched afterwards. An unknown operation is answered
// immediately. show_warning stands apart: it reports to the user and answers nobody.
struct PendingDialog {
    std::function<void(Answer)> done;
    bool multiple = false;
};

// A missing key and a value of the wrong type both read as empty text, so malformed options fall
// back to defaults instead of throwing.
std::string text_at(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_at(const json& args, const char* key) {
    auto it = args.find(key);
    // The type is tested before get<bool>(), which would throw on a number or string; anything but
    // a true boolean counts as false.
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// filters: [{ "name": "图片", "extensions": ["png", "jpg"] }]
void add_filters(GtkFileChooser* chooser, const json& args) {
    // Filters are optional, and malformed entries or extensions are skipped one by one, so the
    // rest still apply. An extension is given without its dot: "png" becomes the pattern "*.png".
    auto filters = args.find("filters");
    if (filters == args.end() || !filters->is_array()) return;
    for (const auto& entry : *filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_at(entry, "name").c_str());
        auto extensions = entry.find("extensions");
        if (extensions != entry.end() && extensions->is_array()) {
            for (const auto& ext : *extensions) {
                if (ext.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// A file without a local path gives null here and becomes empty text; g_free accepts null. The
// caller keeps its reference to the file.
std::string path_of(GFile* file) {
    gchar* path = g_file_get_path(file);
    std::string out = path != nullptr ? path : "";
    g_free(path);
    return out;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    // Stays null unless the user accepts, so the page can tell a cancelled dialog from a choice.
    // With multiple selection the answer is an array even for one file, otherwise a single string.
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (pending->multiple) {
            answer = json::array();
            GSList* files = gtk_file_chooser_get_files(chooser);
            for (GSList* f = files; f != nullptr; f = f->next) answer.push_back(path_of(G_FILE(f->data)));
            // The chooser hands over both the list and a reference to each file, so both are
            // released here.
            g_slist_free_full(files, g_object_unref);
        } else {
            GFile* file = gtk_file_chooser_get_file(chooser);
            if (file != nullptr) {
                answer = path_of(file);
                g_object_unref(file);
            }
        }
    }
    // A file name need not be UTF-8; its stray bytes reach the page as U+FFFD rather than aborting the dump.
    pending->done(Answer::json(answer.dump(-1, ' ', false, json::error_handler_t::replace)));
    // The callback lives inside this record, so it is deleted only after the call has returned.
    delete pending;
    // A native dialog is not a widget owned by the toolkit; this drops the reference kept since
    // its creation.
    g_object_unref(dialog);
}

void file_dialog(bool save, ShellWindow& caller, const json& args, std::function<void(Answer)> done) {
    // Saving ignores "directory", and below it ignores "multiple" too, so a save is answered with
    // at most one path.
    const bool directory = !save && flag_at(args, "directory");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(text_at(args, "title").c_str(), caller.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new PendingDialog{std::move(done), !save && flag_at(args, "multiple")};
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    // Name patterns are meant for files, so the folder chooser gets none.
    if (!directory) add_filters(chooser, args);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // The default path is a file name or a full path.
        const std::string default_path = text_at(args, "defaultPath");
        // "/home/me/a.png" opens the folder "/home/me" with "a.png" as the suggested name; a bare
        // "a.png" sets only the name and leaves the folder to the chooser.
        if (!default_path.empty()) {
            gchar* base = g_path_get_basename(default_path.c_str());
            if (default_path.find('/') != std::string::npos) {
                gchar* dir = g_path_get_dirname(default_path.c_str());
                gtk_file_chooser_set_current_folder(chooser, dir);
                g_free(dir);
            }
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(base);
        }
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
    // Returns while the dialog is still open; the dialog and its pending record stay alive until
    // the response handler runs.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageKind {
    std::string_view name;
    GtkMessageType type;
};

constexpr MessageKind kMessageKinds[] = {
    {"info", GTK_MESSAGE_INFO}, {"warning", GTK_MESSAGE_WARNING}, {"error", GTK_MESSAGE_ERROR}};

struct MessageButtons {
    std::string_view name;
    GtkButtonsType buttons;
};

constexpr MessageButtons kMessageButtons[] = {
    {"ok", GTK_BUTTONS_OK}, {"okCancel", GTK_BUTTONS_OK_CANCEL}, {"yesNo", GTK_BUTTONS_YES_NO}};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    // Cancel, No and closing the window all answer false, so unlike the file dialogs a message box
    // never answers null.
    const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    pending->done(Answer::json(yes ? "true" : "false"));
    delete pending;
    // A message box is a toplevel window that GTK itself holds, so it is destroyed rather than
    // unreferenced.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(ShellWindow& caller, const json& args, std::function<void(Answer)> done) {
    // An absent or unknown kind leaves this default in place, and the button set below falls back
    // to a single OK in the same way.
    GtkMessageType type = GTK_MESSAGE_INFO;
    const std::string kind = text_at(args, "kind");
    for (const auto& k : kMessageKinds) {
        if (k.name == kind) type = k.type;
    }
    GtkButtonsType buttons = GTK_BUTTONS_OK;
    const std::string button_set = text_at(args, "buttons");
    for (const auto& b : kMessageButtons) {
        if (b.name == button_set) buttons = b.buttons;
    }
    // The message goes through "%s" so that a percent sign in it is shown literally and not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(caller.window, GTK_DIALOG_MODAL, type, buttons, "%s",
                                               text_at(args, "message").c_str());
    // The default response must belong to a button that exists: the yes/no set has no OK button,
    // and the other two sets have no Yes.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    buttons == GTK_BUTTONS_YES_NO ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    const std::string title = text_at(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* pending = new PendingDialog{std::move(done), false};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
}

}  // namespace

void show_warning(ShellWindow& over, const std::string& title, const std::string& text) {
    // Not modal, so the user can go on working in the window beneath; closing that window takes
    // the warning with it.
    GtkWidget* dialog = gtk_message_dialog_new(over.window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void run_dialog(std::string_view operation, ShellWindow& caller, const json& body,
                std::function<void(Answer)> done) {
    // Options may come bare or wrapped in "options".
    auto wrapped = body.find("options");
    // This is a reference into the body, not a copy. That is enough because the options are read
    // before the dialog function returns; only the callback is kept for later.
    const json& args = wrapped != body.end() && wrapped->is_object() ? *wrapped : body;
    if (operation == "open" || operation == "save") {
        file_dialog(operation == "save", caller, args, std::move(done));
    } else if (operation == "message") {
        message_dialog(caller, args, std::move(done));
    } else {
        // The callback is called here too, since the caller would otherwise wait for an answer
        // that never comes.
        done(Answer::error("dialog." + std::string(operation) + " is not available on this platform"));
    }
}

}  // namespace korvane::shell
