// Update downloads: streamed to a private ".part" file, hashed while they arrive, renamed only when the
// size limit and the digest pass.
#include "online/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "image/imageio.hpp"
#include "online/codec.hpp"
#include "online/http.hpp"

namespace korvane::online {

namespace {

constexpr const char* kBadName = "更新文件名不合法（仅允许 .deb/.AppImage）";
constexpr const char* kBadInstaller = "安装程序路径不合法（仅允许本次下载的 .deb/.AppImage）";

std::mutex registry_mutex;
std::vector<DownloadedFile>& registry() {
    static std::vector<DownloadedFile> files;
    return files;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

std::string save_error(int err) {
    return "保存文件失败: " + image::system_error_text(err);
}

// A folder of ours: created 0700 when missing, then checked to be a real folder (not a link) that we own.
std::optional<std::string> own_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return save_error(errno);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return save_error(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return save_error(ENOTDIR);
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return save_error(errno);
    return std::nullopt;
}

std::variant<std::string, std::string> updates_root() {
    using R = std::variant<std::string, std::string>;
    std::string cache;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') {
        cache = x;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = std::string(home) + "/.cache";
    } else {
        return R(std::in_place_index<1>, save_error(ENOENT));
    }
    // The cache folder itself is the user's; it is made when missing but not otherwise checked.
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return R(std::in_place_index<1>, save_error(errno));
    std::string dir = cache + "/korvane";
    if (auto e = own_folder(dir)) return R(std::in_place_index<1>, *e);
    dir += "/updates";
    if (auto e = own_folder(dir)) return R(std::in_place_index<1>, *e);
    return R(std::in_place_index<0>, dir);
}

struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string digest_hex(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    return to_hex(std::span<const uint8_t>(md, n));
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::optional<std::string> installer_name(std::string_view file_name) {
    const size_t slash = file_name.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    if (!ends_with_ci(last, ".deb") && !ends_with_ci(last, ".appimage")) return std::nullopt;
    // The bare suffix is no name.
    if (last.size() == 4 && ends_with_ci(last, ".deb")) return std::nullopt;
    if (last.size() == 9 && ends_with_ci(last, ".appimage")) return std::nullopt;
    return std::string(last);
}

std::optional<std::string> file_sha256(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    close(fd);
    if (n < 0) return std::nullopt;
    return digest_hex(ctx.get());
}

std::variant<DownloadedFile, std::string> download_update_file(const DownloadRequest& request) {
    using R = std::variant<DownloadedFile, std::string>;
    if (request.url.rfind("https://", 0) != 0) return R(std::in_place_index<1>, "更新下载地址必须为 https");
    const auto name = installer_name(request.file_name);
    if (!name) return R(std::in_place_index<1>, kBadName);
    auto root = updates_root();
    if (root.index() == 1) return R(std::in_place_index<1>, std::get<1>(root));
    std::string folder = std::get<0>(root) + "/XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return R(std::in_place_index<1>, save_error(errno));
    const std::string part = folder + "/" + *name + ".part";
    const std::string final_path = folder + "/" + *name;
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        rmdir(folder.c_str());
        return R(std::in_place_index<1>, save_error(err));
    }
    auto fail = [&](std::string message) {
        unlink(part.c_str());
        rmdir(folder.c_str());
        return R(std::in_place_index<1>, std::move(message));
    };

    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    uint64_t written = 0;
    int write_errno = 0;
    HttpRequest req;
    req.url = request.url;
    req.timeout_ms = request.timeout_ms;
    req.max_body = request.limit;
    req.max_redirects = 5;
    req.sink = [&](const char* data, size_t n) {
        EVP_DigestUpdate(md.get(), data, n);
        while (n > 0) {
            const ssize_t w = write(fd, data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                write_errno = errno;
                return false;
            }
            data += w;
            n -= static_cast<size_t>(w);
            written += static_cast<uint64_t>(w);
        }
        return true;
    };
    auto r = http_request(req);
    const int close_rc = close(fd);
    if (auto* e = std::get_if<HttpError>(&r)) {
        if (write_errno != 0) return fail(save_error(write_errno));
        switch (e->kind) {
            case HttpFailure::Client:
                return fail("HTTP 客户端初始化失败: " + e->detail);
            case HttpFailure::Connect:
                return fail("下载失败，请检查网络后重试");
            case HttpFailure::TooLarge:
                return fail("更新包体积异常（超过 2GB），已中止下载");
            case HttpFailure::Read:
                return fail("下载内容读取失败，请重试");
        }
    }
    if (close_rc != 0) return fail(save_error(errno));
    const long status = std::get<HttpResponse>(r).status;
    // An error page is no installer, whatever its name.
    if (status < 200 || status > 299) return fail("下载失败，请检查网络后重试");
    const std::string digest = digest_hex(md.get());
    if (request.sha256 && lower(*request.sha256) != digest)
        return fail("更新包校验失败（SHA-256 不一致），已删除");
    if (rename(part.c_str(), final_path.c_str()) != 0) return fail(save_error(errno));
    // Remembered by its resolved path, the form a later request is compared in.
    std::string stored = final_path;
    if (char* rp = realpath(final_path.c_str(), nullptr)) {
        stored = rp;
        std::free(rp);
    }
    DownloadedFile file{stored, written, digest};
    {
        std::lock_guard lock(registry_mutex);
        registry().push_back(file);
    }
    return R(std::in_place_index<0>, std::move(file));
}

std::variant<DownloadedFile, std::string> downloaded_installer(const std::string& path) {
    using R = std::variant<DownloadedFile, std::string>;
    std::vector<DownloadedFile> files;
    {
        std::lock_guard lock(registry_mutex);
        files = registry();
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        for (const auto& f : files)
            if (f.path == path) return R(std::in_place_index<1>, "安装程序不存在");
        return R(std::in_place_index<1>, kBadInstaller);
    }
    const std::string real(resolved);
    std::free(resolved);
    for (const auto& f : files) {
        if (f.path != real) continue;
        struct stat st {};
        if (stat(real.c_str(), &st) != 0) return R(std::in_place_index<1>, "安装程序不存在");
        if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != f.size ||
            file_sha256(real) != f.sha256) {
            return R(std::in_place_index<1>, kBadInstaller);
        }
        return R(std::in_place_index<0>, f);
    }
    return R(std::in_place_index<1>, kBadInstaller);
}

}  // namespace korvane::online
