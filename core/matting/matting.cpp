// Background removal: finding the inference library and the models, one cached session per model name,
// and the pipeline from encoded bytes through the model to the cut-out.
#include "matting/matting.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "base/places.hpp"
#include "image/imageio.hpp"
#include "matting/matte.hpp"
#include "matting/ort.hpp"

namespace korvane::matting {

using image::ImageBuf;

namespace {

namespace fs = std::filesystem;

struct ResourceCell {
    std::mutex mutex;
    bool set = false;
    std::string dir;
};

ResourceCell& external_resource_dir() {
    static ResourceCell cell;
    return cell;
}

// A folder qualifies when the inference library this build ships is in it (any kind of entry).
bool holds_runtime(const fs::path& dir) {
    struct stat st;
    return lstat((dir / kRuntimeLibrary).c_str(), &st) == 0;
}

fs::path executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

bool regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A model is named by a plain file name; anything that could lead out of the model folders is not one.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The outcome of loading the library, decided once per process: later calls see the same outcome, a
// failure included, even after the file has been put in place.
const std::variant<OrtRuntime, std::string>& runtime() {
    static const std::variant<OrtRuntime, std::string> outcome =
        []() -> std::variant<OrtRuntime, std::string> {
        const std::string lib = (fs::path(resource_dir()) / kRuntimeLibrary).string();
        struct stat st;
        if (lstat(lib.c_str(), &st) != 0) return std::string("缺少 ") + kRuntimeLibrary + "：" + lib;
        auto loaded = load_runtime(lib, kInferenceArenaBytes);
        if (auto* e = std::get_if<std::string>(&loaded)) return "onnxruntime 初始化失败: " + *e;
        return loaded;
    }();
    return outcome;
}

std::atomic<int64_t> g_time_limit_ms{kInferenceTimeLimit.count()};

// Sessions by model name. Entries are added or replaced, and removed only when their run timed out; the
// mutex is held through every inference, so runs never overlap.
struct SessionCache {
    std::mutex mutex;
    std::map<std::string, OrtSessionHandle> sessions;
};

SessionCache& session_cache() {
    static SessionCache cache;
    return cache;
}

// Makes sure a session for the model is cached, creating it without the lock when missing.
std::optional<std::string> ensure_session(const std::string& model) {
    {
        std::lock_guard lock(session_cache().mutex);
        if (session_cache().sessions.count(model) != 0) return std::nullopt;
    }
    const auto& rt = runtime();
    if (auto* e = std::get_if<std::string>(&rt)) return *e;
    const OrtRuntime& ort = std::get<OrtRuntime>(rt);
    const std::optional<std::string> path = find_model(model);
    if (!path) return "缺少抠图模型：" + user_model_path(model);
    auto created = create_session(ort, *path, static_cast<int>(base::pools().inference));
    if (auto* e = std::get_if<SessionError>(&created)) {
        if (e->stage == SessionStage::Options) return "onnxruntime 会话构建失败: " + e->text;
        return "加载模型失败: " + e->text;
    }
    const OrtSessionHandle session = std::get<OrtSessionHandle>(created);
    std::optional<OrtSessionHandle> replaced;
    {
        std::lock_guard lock(session_cache().mutex);
        auto [it, inserted] = session_cache().sessions.try_emplace(model, session);
        if (!inserted) {
            // Another caller created the same model's session meanwhile: ours replaces it.
            replaced = it->second;
            it->second = session;
        }
    }
    if (replaced) release_session(ort, *replaced);
    return std::nullopt;
}

std::string shape_text(const std::vector<int64_t>& shape) {
    std::string out = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

// Inference and post-processing under the session lock.
std::variant<ImageBuf, std::string> infer(const std::string& model, const ModelProfile& profile,
                                          std::vector<float>& tensor, const ImageBuf& picture) {
    const OrtRuntime& ort = std::get<OrtRuntime>(runtime());
    std::lock_guard lock(session_cache().mutex);
    auto it = session_cache().sessions.find(model);
    if (it == session_cache().sessions.end()) return std::string("会话未找到，请重试");
    const OrtSessionHandle session = it->second;
    auto names = session_names(ort, session);
    if (auto* e = std::get_if<std::string>(&names)) return "模型推理失败: " + *e;
    const SessionNames& io = std::get<SessionNames>(names);
    if (io.inputs.empty()) return std::string("模型没有输入");
    if (io.outputs.empty()) return std::string("模型没有输出");
    std::string output = io.outputs.back();
    for (const auto& name : io.outputs) {
        if (name.find("output") != std::string::npos) {
            output = name;
            break;
        }
    }
    const int64_t t = profile.side;
    const int64_t shape[] = {1, 3, t, t};
    auto ran = run_session(ort, session, io.inputs.front(), tensor, shape, output,
                           std::chrono::milliseconds(g_time_limit_ms.load()));
    if (auto* e = std::get_if<RunError>(&ran)) {
        switch (e->stage) {
            case RunStage::Input:
                return "输入张量构建失败: " + e->text;
            case RunStage::Run:
                return "模型推理失败: " + e->text;
            case RunStage::TimedOut:
                // A model that ran out of time would do so again: the next call reads the file anew.
                session_cache().sessions.erase(it);
                release_session(ort, session);
                return std::string("模型推理失败: 超时");
            case RunStage::Output:
                return "输出解析失败: " + e->text;
        }
    }
    FloatTensor& map = std::get<FloatTensor>(ran);
    if (map.shape != std::vector<int64_t>{1, 1, t, t}) return "模型输出形状异常: " + shape_text(map.shape);
    normalise(map.data);
    return cutout_from_map(map.data, profile.side, picture);
}

// The photograph's format is told by its content, whatever the file is called.
std::variant<ImageBuf, std::string> remove_background(const std::vector<uint8_t>& bytes,
                                                      const std::string& model) {
    // The size is checked from the header, before the model is loaded or anything decoded.
    const std::string_view format = image::image_format_of(bytes);
    if (!format.empty()) {
        auto header = image::image_header_of_bytes(bytes, format);
        if (auto* h = std::get_if<image::ImageHeader>(&header)) {
            if (auto e = image::refuse_header(*h, kMaxMattingPixels)) return "图片解码失败: " + *e;
        }
    }
    if (auto e = ensure_session(model)) return *e;
    auto decoded = format.empty() ? image::decode_image_bytes(bytes, true)
                                  : image::decode_image_bytes(bytes, format, true, kMaxMattingPixels);
    if (auto* e = std::get_if<std::string>(&decoded)) return "图片解码失败: " + *e;
    // The model judges the picture as a viewer shows it, over white: a colour stored under a transparent
    // pixel is no part of what is seen. An opaque pixel is shown as stored.
    const ImageBuf& picture = std::get<ImageBuf>(decoded);
    const ModelProfile profile = model_profile(model);
    std::vector<float> tensor = input_tensor(over_white(picture), profile);
    return infer(model, profile, tensor, picture);
}

}  // namespace

void set_inference_time_limit(std::chrono::milliseconds limit) {
    g_time_limit_ms.store(limit.count());
}

void set_resource_dir(const std::string& dir) {
    ResourceCell& cell = external_resource_dir();
    std::lock_guard lock(cell.mutex);
    if (cell.set) return;
    cell.set = true;
    cell.dir = dir;
}

std::string resource_dir() {
    {
        ResourceCell& cell = external_resource_dir();
        std::lock_guard lock(cell.mutex);
        if (cell.set && holds_runtime(cell.dir)) return cell.dir;
    }
    const fs::path exe_dir = executable_dir();
    if (exe_dir.empty()) return "resources";
    std::vector<fs::path> bases{exe_dir};
    if (exe_dir.has_parent_path() && exe_dir.parent_path() != exe_dir) bases.push_back(exe_dir.parent_path());
    for (const fs::path& base : bases) {
        for (const fs::path& candidate : {base / "_up_" / "resources", base / "resources", base}) {
            if (holds_runtime(candidate)) return candidate.string();
        }
    }
    return (exe_dir / "resources").string();
}

std::string user_model_dir() {
    return base::user_data_dir() + "/models";
}

std::string user_model_path(const std::string& model) {
    return (fs::path(user_model_dir()) / model).string();
}

std::optional<std::string> find_model(const std::string& model) {
    if (!plain_file_name(model)) return std::nullopt;
    if (std::string user_path = user_model_path(model); regular_file(user_path)) return user_path;
    if (std::string shipped = (fs::path(resource_dir()) / model).string(); regular_file(shipped)) {
        return shipped;
    }
    return std::nullopt;
}

std::variant<ImageBuf, std::string> remove_background_path(const std::string& path,
                                                           const std::string& model) {
    auto bytes = image::read_regular_file(path, image::picture_file_limit(kMaxMattingPixels));
    if (auto* e = std::get_if<std::string>(&bytes)) return base::message::kReadPictureFailed + *e;
    return remove_background(std::get<std::vector<uint8_t>>(bytes), model);
}

std::variant<ImageBuf, std::string> remove_background_bytes(const std::vector<uint8_t>& bytes,
                                                            const std::string& model) {
    return remove_background(bytes, model);
}

}  // namespace korvane::matting
