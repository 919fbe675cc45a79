// The background-removal commands. Both run the engine on the task pool (one inference takes seconds),
// and answer like every other render: remove_bg with the pixel frame, puzzle_matte with the written file.
//
// puzzle_matte's folder is private to the user: <cache>/<identifier>/matte, mode 0700, refused when it is a
// link or not ours; each file is created new (never through a link) with mode 0600, and the clean-up only
// deletes old regular files named like our cut-outs.
#include "commands/matting.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "base/fd.hpp"
#include "base/json_value.hpp"
#include "base/places.hpp"
#include "base/textcodec.hpp"
#include "commands/args.hpp"
#include "commands/save.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "matting/matting.hpp"
#include "save/file_write.hpp"

namespace korvane::commands {

using image::ImageBuf;

namespace {

constexpr const char* kDefaultModel = "u2netp.onnx";
constexpr size_t kMaxStem = 40;
constexpr int64_t kKeepSeconds = 86400;

using base::Fd;

// Invalid UTF-8 replaced, as the page receives every text.
std::string lossy_utf8(const std::string& s) {
    std::string out;
    for (char32_t c : base::decode_utf8(s)) base::append_utf8(out, c);
    return out;
}

std::variant<ImageBuf, std::string> cut_out(const Request& request, std::optional<std::string>* save_path) {
    Args args(request);
    const std::string path = args.text("path");
    const std::string model = args.opt_text("model").value_or(kDefaultModel);
    if (save_path != nullptr) *save_path = args.opt_text("savePath");
    if (args.failed()) return args.error_answer().text;
    return matting::remove_background_path(path, model);
}

// Creates the folder and its missing parents with mode 0700.
void make_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        ::mkdir(partial.c_str(), 0700);
    }
}

// Opens the private folder, refusing a link, a non-folder or a folder of another user.
std::variant<int, std::string> open_private_dir(const std::string& dir) {
    make_dirs(dir);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return dir + ": " + image::system_error_text(errno == ELOOP ? ENOTDIR : errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return dir + ": " + image::system_error_text(EPERM);
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    return fd;
}

// {stem}_{digits}.png, the stem as matte_stem makes it.
bool cutout_name(std::string_view name) {
    if (name.size() < 7 || !name.ends_with(".png")) return false;
    const std::string_view base = name.substr(0, name.size() - 4);
    const size_t underscore = base.rfind('_');
    if (underscore == std::string_view::npos || underscore == 0 || underscore > kMaxStem ||
        underscore + 1 == base.size()) {
        return false;
    }
    for (size_t i = 0; i < base.size(); ++i) {
        const char c = base[i];
        const bool digit = c >= '0' && c <= '9';
        if (i > underscore
                ? !digit
                : !(digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// Deletes our cut-outs older than one day; every failure here is ignored.
void clean_old_cutouts(int dir_fd) {
    const int list_fd = ::dup(dir_fd);
    if (list_fd < 0) return;
    DIR* dir = ::fdopendir(list_fd);
    if (dir == nullptr) {
        ::close(list_fd);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(dir)) {
        if (!cutout_name(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // Whole seconds elapsed: a file exactly one day old is kept, one second older goes.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() > kKeepSeconds) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::string matte_stem(const std::string& photo_path) {
    std::string stem;
    for (char c : std::filesystem::path(photo_path).stem().string()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-') {
            stem += c;
            if (stem.size() == kMaxStem) break;
        }
    }
    return stem.empty() ? "matte" : stem;
}

std::string matte_dir() {
    return base::user_cache_dir() + "/matte";
}

Answer remove_bg(const Request& request, Host&) {
    std::optional<std::string> save_path;
    auto cut = cut_out(request, &save_path);
    if (auto* e = std::get_if<std::string>(&cut)) return Answer::error(*e);
    return save_and_answer(std::get<ImageBuf>(cut), save_path);
}

Answer puzzle_matte(const Request& request, Host&) {
    auto cut = cut_out(request, nullptr);
    if (auto* e = std::get_if<std::string>(&cut)) return Answer::error(*e);
    const ImageBuf& image = std::get<ImageBuf>(cut);
    auto png = image::encode_png(image);
    if (auto* e = std::get_if<std::string>(&png)) return Answer::error(*e);

    const std::string dir = matte_dir();
    auto opened = open_private_dir(dir);
    if (auto* e = std::get_if<std::string>(&opened)) return Answer::error("创建临时目录失败: " + *e);
    Fd dir_fd{std::get<int>(opened)};

    const std::string stem = matte_stem(Args(request).text("path"));
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    uint64_t t = since_epoch.count() < 0
                     ? 0
                     : static_cast<uint64_t>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    // A name already taken (an earlier cut-out in the same millisecond) moves on to the next one.
    std::string name;
    for (;; ++t) {
        name = stem + "_" + std::to_string(t) + ".png";
        auto e = save::write_file_bytes(dir + "/" + name, std::get<std::vector<uint8_t>>(png),
                                        save::Replace::never);
        if (!e) break;
        if (*e != image::system_error_text(EEXIST)) return Answer::error("写入抠图结果失败: " + *e);
    }
    clean_old_cutouts(dir_fd.fd);
    const std::string written = dir + "/" + name;
    return Answer::json("{\"path\":" + base::json::quote(lossy_utf8(written)) + ",\"w\":" +
                        std::to_string(image.width) + ",\"h\":" + std::to_string(image.height) + "}");
}

// {"present": whether a cut-out with this model file can load it, "path": the file it would load, or
// where the user places it when it is missing}.
Answer matting_model_info(const Request& request, Host&) {
    Args args(request);
    const std::string model = args.text("model");
    if (args.failed()) return args.error_answer();
    const std::optional<std::string> found = matting::find_model(model);
    const std::string path = found.value_or(matting::user_model_path(model));
    return Answer::json(std::string("{\"present\":") + (found ? "true" : "false") +
                        ",\"path\":" + base::json::quote(lossy_utf8(path)) + "}");
}

}  // namespace korvane::commands
