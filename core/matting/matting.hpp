// Background removal: a photograph in, an RGBA image of the same size out, its alpha the foreground matte
// of a salient-object segmentation model run through the inference library, times the photograph's own
// alpha (what was transparent stays so).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "image/compose.hpp"

namespace korvane::matting {

// The file name of the inference library, in the resource folder.
inline constexpr const char* kRuntimeLibrary = "libonnxruntime.so.1";

// Bounds of one inference, whatever model file the user placed: a run still going after the time limit is
// stopped ("模型推理失败: 超时") and its session dropped; the inference library's memory arena, shared by
// every session, holds at most the arena limit, so a model asking for more fails its run. The time leaves a
// slow machine room for the largest model at 1024 × 1024; the arena holds its weights and working tensors
// while the whole cut-out stays within 2 GB.
inline constexpr std::chrono::milliseconds kInferenceTimeLimit{30000};
inline constexpr uint64_t kInferenceArenaBytes = uint64_t{3} << 29;

// The largest photograph cut out, in pixels (a 24 or 33 megapixel camera's photo passes). Beyond the model's
// run a cut-out holds about seven bytes and costs about 40 ns a photo pixel (decoding, the map brought to
// full size, the clean-up and the RGBA pass), so this adds at most 230 MB and 1.3 s to the run's own 1.4 GB
// and seconds. A larger photo is refused from its header before the model is loaded: "图片尺寸过大: {w}x{h}".
inline constexpr uint64_t kMaxMattingPixels = uint64_t{1} << 25;

// Replaces the time limit of later runs (tests shorten it).
void set_inference_time_limit(std::chrono::milliseconds limit);

// Remembers the folder beside the program that holds the inference library; only the first call counts.
void set_resource_dir(const std::string& dir);

// The resource folder: the one given to `set_resource_dir` when it holds the library, else the first of
// <exe dir>/_up_/resources, <exe dir>/resources, <exe dir> and the same three under its parent that
// holds it, else <exe dir>/resources.
std::string resource_dir();

// Where the user places model files: <user data folder>/models. Searched before the resource folder.
std::string user_model_dir();

// <user model folder>/<model>: where a missing model is asked for.
std::string user_model_path(const std::string& model);

// The model file a cut-out would load: the user's copy, else the shipped one; none when neither is a
// regular file or the name is not a plain file name.
std::optional<std::string> find_model(const std::string& model);

// Reads the file ("读取图片失败: {}"; read up to the limit of the pixel bound) and cuts it out with the named
// model file.
std::variant<image::ImageBuf, std::string> remove_background_path(const std::string& path,
                                                                  const std::string& model);

// Cuts out an encoded photograph (PNG, JPEG, WebP, GIF or BMP, told by its content).
std::variant<image::ImageBuf, std::string> remove_background_bytes(const std::vector<uint8_t>& bytes,
                                                                   const std::string& model);

}  // namespace korvane::matting
