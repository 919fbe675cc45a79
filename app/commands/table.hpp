// The command table: every named command the page can call, how its arguments are read and how it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace korvane::commands {

// One call as the shell hands it over: the name, a JSON body or raw bytes, and the request headers
// (names lower-cased by the shell).
struct Request {
    std::string name;
    bool raw = false;
    std::string json_text;       // JSON body when !raw ("" counts as an empty object)
    std::vector<uint8_t> bytes;  // raw body when raw
    std::map<std::string, std::string> headers;
    // The call's place in the order calls were issued (`issue`); 0 for a call run where it is issued.
    uint64_t issued = 0;
};

enum class AnswerKind : uint8_t { Json, Null, Bytes, Error };

struct Answer {
    AnswerKind kind = AnswerKind::Null;
    std::string text;            // JSON text for Json, the message for Error
    std::vector<uint8_t> bytes;  // for Bytes

    static Answer json(std::string text) { return {AnswerKind::Json, std::move(text), {}}; }
    static Answer null() { return {AnswerKind::Null, {}, {}}; }
    static Answer raw(std::vector<uint8_t> bytes) { return {AnswerKind::Bytes, {}, std::move(bytes)}; }
    static Answer error(std::string message) { return {AnswerKind::Error, std::move(message), {}}; }
};

// A display as the toolkit sees it: its area in physical pixels and its physical pixels per logical unit.
struct DisplayArea {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    double scale = 1.0;
};

// What the shell lends to commands that need windows or events. Every member may be left empty
// (headless use, tests, korvane-cmd): a command then skips that step.
struct Host {
    std::function<bool(std::string_view label)> window_exists;
    std::function<void(std::string_view label)> show_window;
    std::function<void(std::string_view label)> hide_window;
    std::function<void(std::string_view label)> unminimize_window;
    std::function<void(std::string_view label)> focus_window;
    // Sends an event with a JSON payload to the page.
    std::function<void(std::string_view event, std::string_view payload_json)> emit;
    // Shows a file in the desktop's file manager; the error text when it cannot.
    std::function<std::optional<std::string>(const std::string& path)> reveal;
    // Window geometry: position and size in logical units, the outer size in physical pixels and the
    // visibility (none when they cannot be read). A failed move or resize answers false.
    std::function<bool(std::string_view label, double x, double y)> move_window;
    std::function<bool(std::string_view label, double w, double h)> resize_window;
    std::function<std::optional<std::pair<uint32_t, uint32_t>>(std::string_view label)> outer_size;
    std::function<std::optional<bool>(std::string_view label)> is_visible;
    // The display that holds (most of) a window, shown or not.
    std::function<std::optional<DisplayArea>(std::string_view label)> display_of;
    // The application's per-user data folder, when the shell can name it.
    std::function<std::optional<std::string>()> app_data_dir;
    // Lets the page open this file with its default application (a GIF the recorder just saved).
    std::function<void(const std::string& path)> grant_open;
};

struct CommandEntry {
    std::string_view name;
    bool async;
    Answer (*run)(const Request&, Host&);
    // Whether a call of a synchronous command saves a file (none: never). The shell runs such a call off the
    // main thread, in the line of saves (`post_save`), so that a save waiting for its file never holds the
    // window.
    bool (*saves)(const Request&) = nullptr;
};

// The entry of a name (byte-exact, any length) in a table, or null.
const CommandEntry* find_entry(std::span<const CommandEntry> table, std::string_view name);
// The command table's entry of a name, or null.
const CommandEntry* find_command(std::string_view name);
// All entries, in table order.
const std::vector<CommandEntry>& command_table();
// The shell's answer for a name that is not in the table.
std::string not_found_text(std::string_view name);

// Numbers a call where it is issued, before it waits in a queue: whenever it runs, it then stands before
// every call issued after it (a finish queued before a restart is one of the recording the restart ended).
void issue(Request& request);
// The call's number: the one it was issued with, else a new one (a call run at once is issued as it runs).
uint64_t issue_number(const Request& request);

// Whether a call of this entry saves a file and so runs in the line of saves.
bool saves_file(const CommandEntry& entry, const Request& request);

// Runs a call: unknown names answer the not-found text as an error. The caller decides the thread (sync
// entries on the main thread unless the call saves a file, async entries on the task pool, saves in the line
// of saves of commands/pools.hpp).
Answer dispatch(const Request& request, Host& host);

}  // namespace korvane::commands
