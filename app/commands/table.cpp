// The command table and dispatch: a name is matched byte for byte; its entry says whether it runs at once
// or as a task, and which function reads its arguments and answers.
#include "commands/table.hpp"

#include "commands/dual.hpp"
#include "commands/files.hpp"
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

// One row per command, in the order of the product's command list.
// clang-format off
const std::vector<CommandEntry> kTable = {
    {"generate_preview",       false, generate_preview},
    {"preview_gpu_info",       false, preview_gpu_info},
    {"export_document",        false, export_document},
    {"pattern_default_params", false, pattern_default_params},
    {"system_fonts",           false, system_fonts},
    {"write_bytes",            false, write_bytes},
    {"load_image_bytes",       false, load_image_bytes},
    {"get_image_size",         false, get_image_size},
    {"text3d_render",          false, text3d_render},
    {"puzzle_render_command",  false, puzzle_render_command},
    {"audit_text",             false, audit_text},
    {"dual_generate",          false, dual_generate},
    // One inference takes seconds: on the task pool, so the window never freezes.
    {"puzzle_matte",           true,  puzzle_matte},
    {"remove_bg",              true,  remove_bg},
    {"show_main_window",       false, show_main_window},
    {"hide_main_window",       false, hide_main_window},
    {"fetch_announcements",        true, fetch_announcements},
    {"check_for_update",           true, check_for_update},
    {"download_update",            true, download_update},
    {"execute_update_installer",   true, execute_update_installer},
    {"submit_feedback",            true, submit_feedback},
    {"upload_feedback_screenshot", true, upload_feedback_screenshot},
    {"mosaic_generate",        false, mosaic_generate},
};
// clang-format on

}  // namespace

const std::vector<CommandEntry>& command_table() {
    return kTable;
}

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < 8 || name.size() > 26) return nullptr;
    for (const auto& e : kTable) {
        if (e.name.size() == name.size() && e.name == name) return &e;
    }
    return nullptr;
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

Answer dispatch(const Request& request, Host& host) {
    const CommandEntry* entry = find_command(request.name);
    if (entry == nullptr) return Answer::error(not_found_text(request.name));
    return entry->run(request, host);
}

}  // namespace korvane::commands
