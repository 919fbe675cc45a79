// Update downloads: a kept package of the same name used again, else streamed to a temporary in the
// updates folder, hashed while it arrives, and renamed only when the size limit and the digest pass.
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

#include "online/codec.hpp"
#include "online/http.hpp"
#include "online/partial_file.hpp"
#include "online/update_folder.hpp"

namespace korvane::online {

namespace {

// A download passes through cheap checks first (address, name, folder), then a look for a kept
// package, and only then the network. The bytes run through one callback that hashes and writes
// them, and the result is judged in a fixed order: transfer, close, status, digest, rename. Both
// ways to success end in remember(), which fills a list shared by the whole process and guarded by
// registry_mutex. downloaded_installer() accepts nothing but entries of that list, so it has to
// follow a successful download_update_file() in the same run.
constexpr const char* kBadName = "更新文件名不合法（仅允许 .deb/.AppImage）";
constexpr const char* kBadInstaller = "安装程序路径不合法（仅允许本次下载的 .deb/.AppImage）";

std::mutex registry_mutex;
std::vector<DownloadedFile>& registry() {
    static std::vector<DownloadedFile> files;
    return files;
}

// Only `s` is folded to lower case, so `suffix` must be given in lower case: "App.DEB" matches
// ".deb", but nothing with a letter there would match ".DEB". The length test comes first because
// the subtraction below would wrap for a shorter `s`.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Finalising ends the context, so this is called once per context, after the last update. For
// SHA-256, n becomes 32 and the text has 64 digits.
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

// Hashes from the descriptor's current position to the end and leaves closing to the caller. When
// `ok` comes back false the digest covers only the part that was read and must be thrown away.
std::string hash_fd(int fd, bool& ok) {
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    ssize_t n;
    // An interrupted read (-1 with EINTR) stays in the loop without hashing anything. Any other
    // error leaves with n at -1, the end of the file with n at 0, which is how `ok` tells them
    // apart.
    while ((n = read(fd, buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    ok = n == 0;
    return digest_hex(ctx.get());
}

// Remembered by its resolved path, the form a later hand-over is compared in; one entry per path.
DownloadedFile remember(std::string path, uint64_t size, std::string digest) {
    if (char* rp = realpath(path.c_str(), nullptr)) {
        path = rp;
        std::free(rp);
    }
    DownloadedFile file{std::move(path), size, std::move(digest)};
    std::lock_guard lock(registry_mutex);
    auto& files = registry();
    // An older entry for the path must go first: downloaded_installer() stops at the first match
    // and would compare the new file with the old size and digest.
    std::erase_if(files, [&](const DownloadedFile& f) { return f.path == file.path; });
    files.push_back(file);
    return file;
}

// The package kept from an earlier download under `name`, when it is our own regular file within the
// limit and matches the digest asked for.
std::optional<DownloadedFile> kept_package(const UpdateFolder& folder, const std::string& name,
                                           const DownloadRequest& request) {
    // O_NOFOLLOW makes a link under this name fail to open, and O_NONBLOCK keeps a FIFO from
    // holding the call until a writer appears. The checks below use the open descriptor, so they
    // concern the same file that is hashed.
    const int fd = openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              static_cast<uint64_t>(st.st_size) <= request.limit;
    std::string digest;
    if (ok) digest = hash_fd(fd, ok);
    close(fd);
    // The caller's digest may be in upper case while ours is lower case, hence the folding.
    // Without a requested digest this comparison is skipped.
    if (!ok || (request.sha256 && lower(*request.sha256) != digest)) return std::nullopt;
    return remember(folder.path_of(name), static_cast<uint64_t>(st.st_size), std::move(digest));
}

}  // namespace

std::optional<std::string> installer_name(std::string_view file_name) {
    // Keeping only the last component means the result holds no slash and names an entry directly
    // in the updates folder: "a/b/App.AppImage" gives "App.AppImage", and "a/b/" gives nothing.
    const size_t slash = file_name.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    // A file name cannot hold a NUL: the system would read the name only up to it.
    if (file_name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!ends_with_ci(last, ".deb") && !ends_with_ci(last, ".appimage")) return std::nullopt;
    // The bare suffix is no name.
    if (last.size() == 4 && ends_with_ci(last, ".deb")) return std::nullopt;
    if (last.size() == 9 && ends_with_ci(last, ".appimage")) return std::nullopt;
    return std::string(last);
}

std::optional<std::string> file_sha256(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    bool ok = false;
    std::string digest = hash_fd(fd, ok);
    close(fd);
    if (!ok) return std::nullopt;
    return digest;
}

std::variant<DownloadedFile, std::string> download_update_file(const DownloadRequest& request) {
    using R = std::variant<DownloadedFile, std::string>;
    if (request.url.rfind("https://", 0) != 0) return R(std::in_place_index<1>, "更新下载地址必须为 https");
    const auto name = installer_name(request.file_name);
    if (!name) return R(std::in_place_index<1>, kBadName);
    auto opened = UpdateFolder::open(true);
    if (auto* e = std::get_if<std::string>(&opened)) return R(std::in_place_index<1>, *e);
    UpdateFolder& folder = std::get<UpdateFolder>(opened);
    folder.enter_for_download();

    // Asked for again: the package kept under that name serves without a request.
    struct stat st {};
    // The link itself is examined, so a dangling link counts as present. If kept_package() turns
    // the entry down, control falls through to a fresh download, whose rename replaces it.
    if (fstatat(folder.fd(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto kept = kept_package(folder, *name, request))
            return R(std::in_place_index<0>, std::move(*kept));
    } else if (errno != ENOENT) {
        return R(std::in_place_index<1>, save_failure(errno));  // such as a name too long for the folder
    }

    // From here on each early return relies on this object's destructor to remove the temporary;
    // only a successful keep_as() prevents that.
    PartialFile part(folder.fd());
    if (part.fd() < 0) return R(std::in_place_index<1>, save_failure(part.error()));
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    uint64_t written = 0;
    int write_errno = 0;
    HttpRequest req;
    req.url = request.url;
    req.timeout_ms = request.timeout_ms;
    req.max_body = request.limit;
    req.max_redirects = 5;
    // The whole chunk is hashed once, before the loop moves `data` and `n`. A write may take less
    // than it was given: of 16384 bytes it may accept 10000, and the next round writes the other
    // 6384. The errno is saved at once because later calls can overwrite it before http_request()
    // returns.
    req.sink = [&](const char* data, size_t n) {
        EVP_DigestUpdate(md.get(), data, n);
        while (n > 0) {
            const ssize_t w = write(part.fd(), data, n);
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
    // Closed before the result is examined, since a close can still report a failed write and that
    // has to be known before the rename.
    const int close_errno = part.close_file();
    if (auto* e = std::get_if<HttpError>(&r)) {
        // Returning false from the sink reaches us as HttpFailure::Read. Checking the saved errno
        // first reports a full disk as a storage failure instead of a failed read.
        if (write_errno != 0) return R(std::in_place_index<1>, save_failure(write_errno));
        switch (e->kind) {
            case HttpFailure::Client:
                return R(std::in_place_index<1>, "HTTP 客户端初始化失败: " + e->detail);
            case HttpFailure::Connect:
                return R(std::in_place_index<1>, "下载失败，请检查网络后重试");
            case HttpFailure::TooLarge:
                return R(std::in_place_index<1>, "更新包体积异常（超过 2GB），已中止下载");
            case HttpFailure::Read:
                return R(std::in_place_index<1>, "下载内容读取失败，请重试");
        }
    }
    if (close_errno != 0) return R(std::in_place_index<1>, save_failure(close_errno));
    const long status = std::get<HttpResponse>(r).status;
    // An error page is no installer, whatever its name.
    if (status < 200 || status > 299) return R(std::in_place_index<1>, "下载失败，请检查网络后重试");
    std::string digest = digest_hex(md.get());
    if (request.sha256 && lower(*request.sha256) != digest)
        return R(std::in_place_index<1>, "更新包校验失败（SHA-256 不一致），已删除");
    // The rename stays within one folder, so the final name goes from the old package to the
    // complete new one with no half-written state between.
    if (const int err = part.keep_as(*name)) return R(std::in_place_index<1>, save_failure(err));
    // The verified package replaces any older one.
    folder.remove_packages_except(*name);
    return R(std::in_place_index<0>, remember(folder.path_of(*name), written, std::move(digest)));
}

std::variant<DownloadedFile, std::string> downloaded_installer(const std::string& path) {
    using R = std::variant<DownloadedFile, std::string>;
    std::vector<DownloadedFile> files;
    {
        // The list is copied so that resolving the path and hashing a large package happen without
        // holding the lock.
        std::lock_guard lock(registry_mutex);
        files = registry();
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        // A path that cannot be resolved is compared as given, to tell a package that was
        // downloaded but has since gone from one never downloaded.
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
        // The cheap type and size tests run before the hash. An unreadable file yields an absent
        // digest, which never equals the recorded one, so it is refused too.
        if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != f.size ||
            file_sha256(real) != f.sha256) {
            return R(std::in_place_index<1>, kBadInstaller);
        }
        return R(std::in_place_index<0>, f);
    }
    return R(std::in_place_index<1>, kBadInstaller);
}

}  // namespace korvane::online
