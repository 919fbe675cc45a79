// Screen recording: the display list, frame capture and display snapshots, the per-recording capture
// threads, and the commands that drive them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/table.hpp"

namespace korvane::commands {

// One display: position and size in physical pixels, the primary mark and physical pixels per logical unit.
struct MonitorInfo {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    bool primary = false;
    float scale = 1.0f;
};

// {"x":…,"y":…,"w":…,"h":…,"primary":…,"scale":…}
std::string monitor_json(const MonitorInfo& m);

using JpegBytes = std::variant<std::vector<uint8_t>, std::string>;

namespace gif_screen {

struct CaptureParams {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    uint32_t fps = 0;
    uint32_t duration = 0;
    uint32_t delay_ms = 0;
};

// Builds the display list from the facility: unreadable geometry leaves a display out, primaries first.
std::vector<MonitorInfo> monitors();
// The process-wide list, built on first use.
std::vector<MonitorInfo> monitor_cache();
// Forgets the list (a new facility was installed).
void reset_monitor_cache();

JpegBytes jpeg_encode(std::vector<uint8_t> rgba, uint32_t w, uint32_t h);
// One frame of the region in the recorder's lossless stored form, or the capture's message. `asked_at`,
// when given, receives the instant the pixels were asked of the screen (see Grab).
JpegBytes capture_frame(const CaptureParams& p, std::chrono::steady_clock::time_point* asked_at = nullptr);
JpegBytes snapshot_monitor_jpeg(uint32_t index);

// Receives each frame and its capture time in recording time: from the start of the capture, with the
// time spent paused left out.
using FrameFn = std::function<void(std::vector<uint8_t>, std::chrono::nanoseconds at)>;

// Starting, stopping, restarting and forgetting recordings, and ending their sessions, take turns: a
// command that makes several of these steps (a restart stops, empties its session and starts again; a
// cancel forgets the recording and removes its session) holds its turn across them, so that two such
// commands on different threads never cross (a restart that started its thread after a cancel had
// removed the recording would leave that thread grabbing for ever, unseen). The steps below take it
// themselves; a thread that holds it may take it again. A capture thread never takes it: it ends its
// own recording only through `request_stop`.
std::unique_lock<std::recursive_mutex> take_turn();

// nullopt on success, else the reason the thread could not be started.
std::optional<std::string> start(uint64_t id, const CaptureParams& p, FrameFn on_frame);
// Ends the recording and waits for its capture thread; called from that thread itself, only raises its
// flag, as request_stop does.
void stop(uint64_t id);
// Ends every recording and waits for their capture threads: before a program's globals go, which those
// threads use until they end.
void stop_all();
// Raises the recording's stop flag without waiting: how a recording is ended from its own capture
// thread (its session full), which finishes on its own once its callback returns.
void request_stop(uint64_t id);
std::optional<std::string> pause(uint64_t id);
std::optional<std::string> resume(uint64_t id);
uint8_t state(uint64_t id);
bool is_paused(uint64_t id);
uint64_t countdown_ms(uint64_t id);
std::optional<CaptureParams> params(uint64_t id);
void forget(uint64_t id);
// How many capture loops are grabbing or counting down now, whatever their recording: a loop whose recording
// is gone would be one too many.
size_t capture_loops_running();
// Why the recording's capture ended early (a frame could not be captured), or none.
std::optional<std::string> failure(uint64_t id);

}  // namespace gif_screen

Answer gif_monitors(const Request&, Host&);
Answer gif_screen_start(const Request&, Host&);
Answer gif_screen_stop(const Request&, Host&);
Answer gif_screen_pause(const Request&, Host&);
Answer gif_screen_resume(const Request&, Host&);
Answer gif_screen_restart(const Request&, Host&);
Answer gif_screen_status(const Request&, Host&);
Answer gif_control_session(const Request&, Host&);

}  // namespace korvane::commands
