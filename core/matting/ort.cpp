// The inference library through its C function table. The table only ever grows at its end, so a slot
// keeps its place at every level the library offers; we ask for one fixed level and declare, by hand, the
// signature of each slot we call.
#include "matting/ort.hpp"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace korvane::matting {

namespace {

// The level of the function table this program is written against.
constexpr uint32_t kApiLevel = 17;

// These runtime types are declared but never defined here, so they are handled only by pointer.
// Separate names let the compiler refuse a session passed where an environment is expected.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtArenaCfg;

// Mirrors the structure that `OrtGetApiBase` returns, so the order and types of its two members
// are a binary contract. `get_api` answers null when the library does not offer the requested
// level.
struct OrtApiBase {
    const void* const* (*get_api)(uint32_t version);
    const char* (*get_version_string)();
};

// Places in the function table, with the runtime's enumeration values we pass or read.
enum Slot : size_t {
    // Each number indexes `rt.api` directly. Neither compiler nor loader checks it: a wrong number
    // calls another function through the wrong signature, so a new slot must be added together
    // with its exact parameter list at the call.
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kDisableTelemetryEvents = 6,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetSessionGraphOptimizationLevel = 23,
    kSetIntraOpNumThreads = 24,
    kSessionGetInputCount = 30,
    kSessionGetOutputCount = 31,
    kSessionGetInputName = 36,
    kSessionGetOutputName = 37,
    kCreateRunOptions = 39,
    kRunOptionsSetTerminate = 46,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kAllocatorFree = 76,
    kGetAllocatorWithDefaultOptions = 78,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseRunOptions = 97,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
    kAddSessionConfigEntry = 130,
    kCreateAndRegisterAllocator = 144,
    kReleaseArenaCfg = 157,
    kCreateArenaCfgV2 = 164,
    kAddRunConfigEntry = 165,
};
constexpr int kLogFatal = 4;  // the runtime's own log stays silent: failures come back as statuses
constexpr int kGraphOptimiseAll = 99;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
constexpr int kElementFloat = 1;
// 2^28 floats take 1 GiB. A 1024 × 1024 map has 2^20 values, so it stays far below the bound.
constexpr uint64_t kMaxOutputValues = uint64_t{1} << 28;
// Indexed by the runtime's element type number and used only for the error text in `run_session`,
// so the order matters: index 1 must stay "float", matching `kElementFloat`.
constexpr const char* kElementNames[] = {
    "undefined", "float",   "uint8",  "int8",   "uint16", "int16",     "int32",      "int64",   "string",
    "bool",      "float16", "double", "uint32", "uint64", "complex64", "complex128", "bfloat16"};

// `Fn` is the full function pointer type, spelled out at each call. The cast trusts it, so the
// slot and its signature have to be changed as a pair.
template <typename Fn>
Fn slot(const OrtRuntime& rt, Slot s) {
    return reinterpret_cast<Fn>(const_cast<void*>(rt.api[s]));
}

// The text of a failed status, which is then released; empty for success.
std::string take_error(const OrtRuntime& rt, OrtStatus* status) {
    // The runtime reports success as a null status, which lets every call be wrapped in
    // `take_error` directly.
    if (status == nullptr) return {};
    const char* message = slot<const char* (*)(const OrtStatus*)>(rt, kGetErrorMessage)(status);
    // The message belongs to the status, so it is copied before the release below. An empty
    // message becomes "unknown error" because callers read an empty string as success and would
    // otherwise miss the failure.
    std::string text = message != nullptr && message[0] != 0 ? message : "unknown error";
    slot<void (*)(OrtStatus*)>(rt, kReleaseStatus)(status);
    return text;
}

// `error` is overwritten in both outcomes, and emptied on success. The allocator belongs to the
// runtime, so no caller releases it.
OrtAllocator* default_allocator(const OrtRuntime& rt, std::string& error) {
    OrtAllocator* allocator = nullptr;
    error =
        take_error(rt, slot<OrtStatus* (*)(OrtAllocator**)>(rt, kGetAllocatorWithDefaultOptions)(&allocator));
    return allocator;
}

// Names of the session's inputs or outputs, copied and freed one by one.
std::string read_names(const OrtRuntime& rt, OrtSession* session, Slot count_slot, Slot name_slot,
                       std::vector<std::string>& out) {
    size_t count = 0;
    std::string error =
        take_error(rt, slot<OrtStatus* (*)(const OrtSession*, size_t*)>(rt, count_slot)(session, &count));
    if (!error.empty()) return error;
    OrtAllocator* allocator = default_allocator(rt, error);
    if (!error.empty()) return error;
    auto get_name = slot<OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**)>(rt, name_slot);
    auto free_fn = slot<OrtStatus* (*)(OrtAllocator*, void*)>(rt, kAllocatorFree);
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        // A failure part-way leaves the names read so far in `out`; `session_names` then returns
        // the error and drops them.
        error = take_error(rt, get_name(session, i, allocator, &name));
        if (!error.empty()) return error;
        // A null name is kept as an empty string, so positions in the list still match the model's
        // order.
        out.emplace_back(name != nullptr ? name : "");
        // The text of a failed free is ignored, but the call still goes through `take_error`
        // because that is what releases the status.
        if (name != nullptr) take_error(rt, free_fn(allocator, name));
    }
    return {};
}

// The CPU arena of the environment, limited to `bytes`: a model asking for more fails its run instead of
// taking the machine's memory. Sessions use it through their "session.use_env_allocators" entry.
std::string register_arena(const OrtRuntime& rt, OrtEnv* env, uint64_t bytes) {
    // Keys and values are parallel arrays, and the count of 1 passed below must grow with them.
    // Settings not named here keep the runtime's defaults.
    const char* keys[] = {"max_mem"};
    const size_t values[] = {static_cast<size_t>(bytes)};
    OrtArenaCfg* arena = nullptr;
    std::string error =
        take_error(rt, slot<OrtStatus* (*)(const char* const*, const size_t*, size_t, OrtArenaCfg**)>(
                           rt, kCreateArenaCfgV2)(keys, values, 1, &arena));
    if (!error.empty()) return error;
    OrtMemoryInfo* memory = nullptr;
    error = take_error(rt, slot<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(rt, kCreateCpuMemoryInfo)(
                               kArenaAllocator, kMemTypeDefault, &memory));
    if (error.empty()) {
        error = take_error(rt, slot<OrtStatus* (*)(OrtEnv*, const OrtMemoryInfo*, const OrtArenaCfg*)>(
                                   rt, kCreateAndRegisterAllocator)(env, memory, arena));
        // Released inside this branch because the description exists only when its creation
        // succeeded; the arena configuration below exists on both paths.
        slot<void (*)(OrtMemoryInfo*)>(rt, kReleaseMemoryInfo)(memory);
    }
    slot<void (*)(OrtArenaCfg*)>(rt, kReleaseArenaCfg)(arena);
    return error;
}

// Tells a run to stop once its time is up, unless it ended before.
class Watchdog {
  public:
    // The thread keeps a reference to `rt` and the bare `options` pointer, so both must outlive
    // the watch. `run_session` ensures this by ending the watch before it releases the run
    // options.
    Watchdog(const OrtRuntime& rt, OrtRunOptions* options, std::chrono::milliseconds limit)
        : thread_([this, &rt, options, limit] {
              std::unique_lock lock(mutex_);
              // The predicate covers spurious wake-ups and a `stop` that came before the wait
              // began. It yields true when the run ended in time, and then the thread leaves
              // without touching the options.
              if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
              // Written under the mutex; `stop` reads it only after joining the thread, so that
              // read needs no lock.
              fired_ = true;
              take_error(rt, slot<OrtStatus* (*)(OrtRunOptions*)>(rt, kRunOptionsSetTerminate)(options));
          }) {}
    // Covers leaving the scope without an explicit `stop`. A second `stop` does no harm: the
    // thread is no longer joinable and the same answer comes back.
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Ends the watch; true when the time ran out first.
    bool stop() {
        {
            // Setting the flag under the lock closes the gap between the thread's test of `done_`
            // and its going to sleep, where a notification would otherwise be lost.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool fired_ = false;
    // Declared last on purpose: members are initialised in declaration order, and the thread uses
    // the mutex, the condition and both flags as soon as it starts.
    std::thread thread_;
};

}  // namespace

std::variant<OrtRuntime, std::string> load_runtime(const std::string& library_path, uint64_t arena_bytes) {
    // The library's telemetry starts with the library itself: unless told by the environment beforehand,
    // it writes a device id and an event store under the user's cache folder and uploads events.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    // Clears any older loader message, so the one read after a failure belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol here, so a missing one becomes an error text instead of a
    // crash during a later call. RTLD_LOCAL keeps the library's symbols out of those that later
    // libraries resolve against.
    void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* e = dlerror();
        return std::string(e != nullptr ? e : "dlopen failed");
    }
    auto entry = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
    if (entry == nullptr) {
        const char* e = dlerror();
        std::string text = e != nullptr ? e : "OrtGetApiBase not found";
        // Closed only after the loader's message was copied, since a further loader call may
        // replace it.
        dlclose(library);
        return text;
    }
    const OrtApiBase* base = entry();
    const void* const* api = base != nullptr ? base->get_api(kApiLevel) : nullptr;
    if (api == nullptr) {
        // The version is copied into a string because its characters live in the library that is
        // closed next. Closing is still possible here, as no environment has been created yet.
        std::string version =
            base != nullptr && base->get_version_string != nullptr ? base->get_version_string() : "?";
        dlclose(library);
        return "API level " + std::to_string(kApiLevel) + " not offered by version " + version;
    }
    // The environment is still null, but `slot` and `take_error` read nothing except the table, so
    // the calls below can already go through `rt`.
    OrtRuntime rt{library, api, nullptr};
    OrtEnv* env = nullptr;
    std::string error = take_error(
        rt, slot<OrtStatus* (*)(int, const char*, OrtEnv**)>(rt, kCreateEnv)(kLogFatal, "korvane", &env));
    if (error.empty())
        error = take_error(rt, slot<OrtStatus* (*)(const OrtEnv*)>(rt, kDisableTelemetryEvents)(env));
    if (error.empty()) {
        // The library keeps one environment per process and takes one arena per device: a later load
        // shares the environment, and the arena, of the first.
        static std::mutex mutex;
        static bool registered = false;
        std::lock_guard lock(mutex);
        // `error` is empty on entry, so a later load skips the registration, leaves `registered`
        // true and has its own `arena_bytes` ignored. A failed registration leaves the flag false,
        // and the next load tries again.
        if (!registered) error = register_arena(rt, env, arena_bytes);
        registered = error.empty();
    }
    if (!error.empty()) {
        // The library stays loaded: a runtime that failed half-way may have started threads of its own.
        return error;
    }
    rt.env = env;
    return rt;
}

std::variant<OrtSessionHandle, SessionError> create_session(const OrtRuntime& rt,
                                                            const std::string& model_path, int threads) {
    OrtSessionOptions* options = nullptr;
    std::string error =
        take_error(rt, slot<OrtStatus* (*)(OrtSessionOptions**)>(rt, kCreateSessionOptions)(&options));
    // Each step runs only if the ones before it succeeded, so `error` holds the first failure when
    // it is tested once below.
    if (error.empty()) {
        error = take_error(rt, slot<OrtStatus* (*)(OrtSessionOptions*, int)>(
                                   rt, kSetSessionGraphOptimizationLevel)(options, kGraphOptimiseAll));
    }
    if (error.empty()) {
        error = take_error(
            rt, slot<OrtStatus* (*)(OrtSessionOptions*, int)>(rt, kSetIntraOpNumThreads)(options, threads));
    }
    // Without this entry the session would build an arena of its own, and the limit set by
    // `register_arena` would not apply to it.
    if (error.empty()) {
        error = take_error(rt, slot<OrtStatus* (*)(OrtSessionOptions*, const char*, const char*)>(
                                   rt, kAddSessionConfigEntry)(options, "session.use_env_allocators", "1"));
    }
    auto release_options = slot<void (*)(OrtSessionOptions*)>(rt, kReleaseSessionOptions);
    if (!error.empty()) {
        release_options(options);
        return SessionError{SessionStage::Options, error};
    }
    OrtSession* session = nullptr;
    error = take_error(
        rt,
        slot<OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(
            rt, kCreateSession)(static_cast<const OrtEnv*>(rt.env), model_path.c_str(), options, &session));
    // The options serve only the creation call, so they are released before its outcome is
    // examined, which covers both paths. A failure from here on is reported as `Model`, one before
    // it as `Options`.
    release_options(options);
    if (!error.empty()) return SessionError{SessionStage::Model, error};
    return OrtSessionHandle{session};
}

// No run may still be using the session. The handle is passed by value, so the caller's copy keeps
// the old pointer and must not be used again.
void release_session(const OrtRuntime& rt, OrtSessionHandle session) {
    slot<void (*)(OrtSession*)>(rt, kReleaseSession)(static_cast<OrtSession*>(session.session));
}

std::variant<SessionNames, std::string> session_names(const OrtRuntime& rt, OrtSessionHandle handle) {
    auto* session = static_cast<OrtSession*>(handle.session);
    SessionNames names;
    std::string error = read_names(rt, session, kSessionGetInputCount, kSessionGetInputName, names.inputs);
    if (error.empty())
        error = read_names(rt, session, kSessionGetOutputCount, kSessionGetOutputName, names.outputs);
    if (!error.empty()) return error;
    return names;
}

std::variant<FloatTensor, RunError> run_session(const OrtRuntime& rt, OrtSessionHandle handle,
                                                const std::string& input_name, std::span<float> input,
                                                std::span<const int64_t> shape,
                                                const std::string& output_name,
                                                std::chrono::milliseconds time_limit) {
    auto release_value = slot<void (*)(OrtValue*)>(rt, kReleaseValue);

    OrtMemoryInfo* memory = nullptr;
    std::string error =
        take_error(rt, slot<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(rt, kCreateCpuMemoryInfo)(
                           kArenaAllocator, kMemTypeDefault, &memory));
    if (!error.empty()) return RunError{RunStage::Input, error};
    OrtValue* tensor = nullptr;
    // The tensor wraps the caller's memory without copying it, so `input` must stay alive and
    // unmoved until the run is over. The size is in bytes: a shape of 1 × 3 × 1024 × 1024 has
    // 3,145,728 floats, hence 12,582,912 bytes.
    error = take_error(
        rt,
        slot<OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**)>(
            rt, kCreateTensorWithDataAsOrtValue)(memory, input.data(), input.size_bytes(), shape.data(),
                                                 shape.size(), kElementFloat, &tensor));
    slot<void (*)(OrtMemoryInfo*)>(rt, kReleaseMemoryInfo)(memory);
    if (!error.empty()) return RunError{RunStage::Input, error};

    OrtRunOptions* run_options = nullptr;
    error = take_error(rt, slot<OrtStatus* (*)(OrtRunOptions**)>(rt, kCreateRunOptions)(&run_options));
    // The arena gives back what the run took: a large run does not keep its memory for the program's life.
    if (error.empty()) {
        error = take_error(
            rt, slot<OrtStatus* (*)(OrtRunOptions*, const char*, const char*)>(rt, kAddRunConfigEntry)(
                    run_options, "memory.enable_memory_arena_shrinkage", "cpu:0"));
    }
    auto release_run_options = slot<void (*)(OrtRunOptions*)>(rt, kReleaseRunOptions);
    if (!error.empty()) {
        // The run options are null when their own creation failed, and set when only the
        // configuration entry did.
        if (run_options != nullptr) release_run_options(run_options);
        release_value(tensor);
        return RunError{RunStage::Input, error};
    }

    const char* input_names[] = {input_name.c_str()};
    const char* output_names[] = {output_name.c_str()};
    const OrtValue* inputs[] = {tensor};
    // A null entry asks the runtime to allocate the output itself; the value then belongs to this
    // function and is released after the copy.
    OrtValue* outputs[] = {nullptr};
    bool timed_out = false;
    {
        // The watch covers just the run and must end before the run options are released, or it
        // could ask freed options to terminate.
        Watchdog watchdog(rt, run_options, time_limit);
        error = take_error(
            rt, slot<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*,
                                    const OrtValue* const*, size_t, const char* const*, size_t, OrtValue**)>(
                    rt, kRun)(static_cast<OrtSession*>(handle.session), run_options, input_names, inputs, 1,
                              output_names, 1, outputs));
        timed_out = watchdog.stop();
    }
    release_run_options(run_options);
    release_value(tensor);
    // The time-out counts only when the run failed. A run that finishes just as the limit passes
    // can have `timed_out` set and still succeed, and its result is kept.
    if (!error.empty()) return RunError{timed_out ? RunStage::TimedOut : RunStage::Run, error};

    // From here the output value has to be released, so there is no early return until that is
    // done; each query is skipped once `error` is set.
    OrtValue* output = outputs[0];
    FloatTensor result;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    error = take_error(rt, slot<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(
                               rt, kGetTensorTypeAndShape)(output, &info));
    int element = 0;
    if (error.empty()) {
        error = take_error(rt, slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(
                                   rt, kGetTensorElementType)(info, &element));
    }
    size_t rank = 0;
    if (error.empty()) {
        error = take_error(rt, slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*)>(
                                   rt, kGetDimensionsCount)(info, &rank));
    }
    if (error.empty()) {
        // The shape needs its full length before the runtime writes into it. A scalar has rank 0,
        // leaves the shape empty and counts as one value below.
        result.shape.resize(rank);
        error = take_error(rt, slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t)>(
                                   rt, kGetDimensions)(info, result.shape.data(), rank));
    }
    if (info != nullptr) slot<void (*)(OrtTensorTypeAndShapeInfo*)>(rt, kReleaseTensorTypeAndShapeInfo)(info);
    if (error.empty() && element != kElementFloat) {
        // The range test keeps a type number beyond the table from indexing past it. Type 10 gives
        // "output element type is float16, not float"; an unknown number is printed as it is.
        const bool known = element >= 0 && element < static_cast<int>(std::size(kElementNames));
        error = "output element type is " +
                (known ? std::string(kElementNames[element]) : std::to_string(element)) + ", not float";
    }
    // Elements held by the shape, in 64 bits; a dimension below zero or an overflowing product holds none.
    uint64_t count = 1;
    for (int64_t d : result.shape) {
        // Dividing first detects an overflow before the multiplication happens: for 2^40 × 2^40,
        // 2^40 exceeds UINT64_MAX / 2^40, so the count becomes 0. Testing `d > 0` keeps a zero
        // dimension out of the division. A shape of {1, 1, 1024, 1024} gives 1,048,576.
        if (d < 0 || (d > 0 && count > UINT64_MAX / static_cast<uint64_t>(d))) {
            count = 0;
            break;
        }
        count *= static_cast<uint64_t>(d);
    }
    // A map larger than any model's answer is not copied; the caller's shape check refuses it.
    if (count > kMaxOutputValues) count = 0;
    void* data = nullptr;
    // With a count of 0 the result is returned with its shape but no data, and without an error,
    // so the caller has to compare the two.
    if (error.empty() && count > 0) {
        error =
            take_error(rt, slot<OrtStatus* (*)(OrtValue*, void**)>(rt, kGetTensorMutableData)(output, &data));
    }
    if (error.empty() && count > 0 && data != nullptr) {
        const auto* values = static_cast<const float*>(data);
        // Copied because the runtime's buffer goes away with the output value released next.
        result.data.assign(values, values + count);
    }
    release_value(output);
    if (!error.empty()) return RunError{RunStage::Output, error};
    return result;
}

}  // namespace korvane::matting
