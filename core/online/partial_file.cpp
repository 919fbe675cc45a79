// Temporaries of running downloads: created exclusively under a short random name, entered in the table
// of temporaries a caught end signal removes, removed unless renamed to their final name.
#include "online/partial_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::online {

namespace {

constexpr std::string_view kPrefix = ".download-";
constexpr std::string_view kSuffix = ".part";

std::string random_name() {
    unsigned char bytes[6] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string s(kPrefix);
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    s += kSuffix;
    return s;
}

}  // namespace

bool is_partial_name(std::string_view name) {
    constexpr size_t kLetters = 12;
    if (name.size() != kPrefix.size() + kLetters + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return false;
    for (char c : name.substr(kPrefix.size(), kLetters))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

PartialFile::PartialFile(int dir_fd) : dir_fd_(dir_fd) {
    // A name already taken is tried again with fresh random letters.
    for (int attempt = 0; attempt < 16; ++attempt) {
        name_ = random_name();
        fd_ = openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    tracked_.emplace(dir_fd_, name_);
}

PartialFile::~PartialFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty() && error_ == 0 && !kept_) unlinkat(dir_fd_, name_.c_str(), 0);
}

int PartialFile::close_file() {
    if (fd_ < 0) return 0;
    const int rc = close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

int PartialFile::keep_as(const std::string& final_name) {
    if (renameat(dir_fd_, name_.c_str(), dir_fd_, final_name.c_str()) != 0) return errno;
    kept_ = true;
    tracked_.reset();
    return 0;
}

}  // namespace korvane::online
