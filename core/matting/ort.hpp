// The inference library, loaded at run time: opening it, creating sessions from model files, reading their
// input and output names and running one float tensor through them within a time limit. Only the entry
// points this program calls are declared, by their place in the library's function table.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace korvane::matting {

// A loaded library with its runtime environment. Never unloaded: the environment lives for the process.
struct OrtRuntime {
    void* library = nullptr;
    const void* const* api = nullptr;  // the function table
    void* env = nullptr;
};

// An inference session; released through `release_session`.
struct OrtSessionHandle {
    void* session = nullptr;
};

// dlopen, the entry point `OrtGetApiBase`, the function table at our level and a runtime environment
// whose telemetry is off (it keeps no device id or event store on disk and sends nothing), with one
// memory arena of at most `arena_bytes` that every session allocates from. The environment is one per
// process: a second load shares the first one's, arena included. Error: the loader's or the runtime's text.
std::variant<OrtRuntime, std::string> load_runtime(const std::string& library_path, uint64_t arena_bytes);

// Where creating a session stopped.
enum class SessionStage : uint8_t { Options, Model };
struct SessionError {
    SessionStage stage;
    std::string text;
};

// A session for a model file, with `threads` intra-operator threads (0: the runtime's choice), every graph
// optimisation and the environment's arena.
std::variant<OrtSessionHandle, SessionError> create_session(const OrtRuntime& rt,
                                                            const std::string& model_path, int threads);
void release_session(const OrtRuntime& rt, OrtSessionHandle session);

// The session's input and output names, in the model's order. Error: the runtime's text.
struct SessionNames {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};
std::variant<SessionNames, std::string> session_names(const OrtRuntime& rt, OrtSessionHandle session);

// One run: the float tensor `input` of `shape` under `input_name`, fetching only `output_name`.
struct FloatTensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
};
enum class RunStage : uint8_t { Input, Run, TimedOut, Output };
struct RunError {
    RunStage stage;
    std::string text;
};
// A run still going after `time_limit` is told to stop and ends as TimedOut; the arena gives back what
// the run took once it ends.
std::variant<FloatTensor, RunError> run_session(const OrtRuntime& rt, OrtSessionHandle session,
                                                const std::string& input_name, std::span<float> input,
                                                std::span<const int64_t> shape,
                                                const std::string& output_name,
                                                std::chrono::milliseconds time_limit);

}  // namespace korvane::matting
