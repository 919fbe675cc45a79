// The command table and dispatch: a name is matched byte for byte; its entry says whether it runs at once
// or as a task, which of its calls save a file, and which function reads its arguments and answers.
#include "commands/table.hpp"

#include <atomic>

#include "commands/args.hpp"
#include "commands/dual.hpp"
#include "commands/files.hpp"
#include "commands/gif_finish.hpp"
#include "commands/gif_region.hpp"
#include "commands/gif_screen.hpp"
#include "commands/gif_sessions.hpp"
#include "commands/matting.hpp"
#include "commands/mosaic.hpp"
#include "commands/online.hpp"
#include "commands/puzzle.hpp"
#include "commands/queries.hpp"
#include "commands/text3d.hpp"
#include "commands/watermark.hpp"
#include "commands/window.hpp"

namespace korvane::commands {

using namespace korvane::base;
using namespace korvane::watermark;

namespace {

// Commands that always save, and the render commands that save what they made when given a save path.
bool always(const Request&) {
    return true;
}

bool given_save_path(const Request& request) {
    Args args(request);
    return args.opt_value("savePath") != nullptr;
}

// One row per command, in the order of the product's command list. The fourth column names the calls
// that save a file: they run in the line of saves, off the main thread, where waiting for a file that
// another program holds freezes no window.
// clang-format off
const std::vector<CommandEntry> kTable = {
    {"generate_preview",       false, generate_preview},
    {"preview_gpu_info",       false, preview_gpu_info},
    {"export_document",        false, export_document,       always},
    {"pattern_default_params", false, pattern_default_params},
    {"system_fonts",           false, system_fonts},
    {"write_bytes",            false, write_bytes,           always},
    {"load_image_bytes",       false, load_image_bytes},
    {"get_image_size",         false, get_image_size},
    {"text3d_render",          false, text3d_render,         given_save_path},
    {"puzzle_render_command",  false, puzzle_render_command, given_save_path},
    {"puzzle_piece",           false, puzzle_piece},
    {"audit_text",             false, audit_text},
    {"dual_generate",          false, dual_generate,         given_save_path},
    // One inference takes seconds: on the task pool, so the window never freezes.
    {"puzzle_matte",           true,  puzzle_matte},
    {"remove_bg",              true,  remove_bg},
    {"matting_model_info",     false, matting_model_info},
    {"show_main_window",       false, show_main_window},
    {"hide_main_window",       false, hide_main_window},
    {"fetch_announcements",        true, fetch_announcements},
    {"check_for_update",           true, check_for_update},
    {"download_update",            true, download_update},
    {"execute_update_installer",   true, execute_update_installer},
    {"submit_feedback",            true, submit_feedback},
    {"upload_feedback_screenshot", true, upload_feedback_screenshot},
    {"mosaic_generate",        false, mosaic_generate,       given_save_path},
    {"gif_monitors",           false, gif_monitors},
    {"gif_screen_start",       false, gif_screen_start},
    {"gif_screen_stop",        false, gif_screen_stop},
    {"gif_screen_pause",       false, gif_screen_pause},
    {"gif_screen_resume",      false, gif_screen_resume},
    {"gif_screen_restart",     false, gif_screen_restart},
    {"gif_screen_status",      false, gif_screen_status},
    {"gif_control_session",    false, gif_control_session},
    {"gif_rec_start",          false, gif_rec_start},
    {"gif_rec_add_frame",      false, gif_rec_add_frame},
    {"gif_rec_cancel",         false, gif_rec_cancel},
    {"gif_rec_finish",         true,  gif_rec_finish},
    {"gif_rec_save",           true,  gif_rec_save},
    {"save_gif",               false, save_gif,              always},
    {"gif_region_pick_start",  true,  gif_region_pick_start},
    {"gif_region_get_shot",    false, gif_region_get_shot},
    {"gif_region_ready",       false, gif_region_ready},
    {"gif_region_commit",      false, gif_region_commit},
    {"gif_region_cancel",      false, gif_region_cancel},
    {"gif_region_selection",   false, gif_region_selection},
    {"open_gif_control",       true,  open_gif_control},
    {"close_gif_control",      true,  close_gif_control},
};
// clang-format on

}  // namespace

const std::vector<CommandEntry>& command_table() {
    return kTable;
}

const CommandEntry* find_entry(std::span<const CommandEntry> table, std::string_view name) {
    for (const CommandEntry& e : table) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

const CommandEntry* find_command(std::string_view name) {
    return find_entry(kTable, name);
}

bool saves_file(const CommandEntry& entry, const Request& request) {
    return !entry.async && entry.saves != nullptr && entry.saves(request);
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

namespace {

std::atomic<uint64_t> g_next_issue{1};

}  // namespace

void issue(Request& request) {
    request.issued = g_next_issue.fetch_add(1);
}

uint64_t issue_number(const Request& request) {
    return request.issued != 0 ? request.issued : g_next_issue.fetch_add(1);
}

Answer dispatch(const Request& request, Host& host) {
    const CommandEntry* entry = find_command(request.name);
    if (entry == nullptr) return Answer::error(not_found_text(request.name));
    return entry->run(request, host);
}

}  // namespace korvane::commands
