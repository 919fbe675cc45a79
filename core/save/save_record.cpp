// The record of a save in progress: a fixed header, the two paths, the file's and the copy's device, file
// system id and inode, the sizes, the page digests of the old bytes and of the new ones and a checksum, in
// the byte order of the machine that wrote it (the machine that reads it).
#include "save/save_record.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/parallel.hpp"
#include "base/places.hpp"

namespace korvane::save {

namespace {

constexpr std::string_view kMagic = "korvane save record 2\n";
constexpr size_t kChecksum = 32;
// No file is larger: a record saying so is not one.
constexpr uint64_t kLargestSize = uint64_t{1} << 62;

void sha256(std::span<const uint8_t> bytes, uint8_t out[kChecksum]) {
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha256(), nullptr);
}

void put64(std::string& out, uint64_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void put_text(std::string& out, const std::string& text) {
    put64(out, text.size());
    out += text;
}

// Reads the stored fields in order; `ok` turns false at the first one that runs past the end.
struct Reader {
    std::string_view rest;
    bool ok = true;
    uint64_t u64() {
        uint64_t v = 0;
        if (rest.size() < sizeof v) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, rest.data(), sizeof v);
        rest.remove_prefix(sizeof v);
        return v;
    }
    std::string text() {
        const uint64_t n = u64();
        if (!ok || n > rest.size()) {
            ok = false;
            return {};
        }
        std::string t(rest.substr(0, n));
        rest.remove_prefix(n);
        return t;
    }
};

// Makes each missing folder of `path` private to the user.
bool make_folders(const std::string& path) {
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

uint64_t page_digest(std::span<const uint8_t> page) {
    uint8_t full[kChecksum];
    sha256(page, full);
    uint64_t v = 0;
    std::memcpy(&v, full, sizeof v);
    return v;
}

std::vector<uint64_t> page_digests(std::span<const uint8_t> bytes) {
    // Each page on its own, spread over the workers: a large file's digests would otherwise cost a save
    // about what writing it does.
    std::vector<uint64_t> pages((bytes.size() + kRecordPage - 1) / kRecordPage);
    base::parallel_rows(static_cast<uint32_t>(pages.size()), [&](uint32_t p) {
        const size_t at = size_t{p} * kRecordPage;
        pages[p] = page_digest(bytes.subspan(at, std::min(kRecordPage, bytes.size() - at)));
    });
    return pages;
}

std::string encode_record(const SaveRecord& r) {
    std::string out(kMagic);
    put_text(out, r.file);
    put_text(out, r.copy);
    for (const uint64_t v : {r.file_device, r.file_system, r.file_inode, r.copy_device, r.copy_system,
                             r.copy_inode, r.old_size, r.new_size, uint64_t{r.failed}})
        put64(out, v);
    for (const std::vector<uint64_t>* pages : {&r.old_pages, &r.new_pages}) {
        put64(out, pages->size());
        out.append(reinterpret_cast<const char*>(pages->data()), pages->size() * sizeof(uint64_t));
    }
    uint8_t sum[kChecksum];
    sha256({reinterpret_cast<const uint8_t*>(out.data()), out.size()}, sum);
    out.append(reinterpret_cast<const char*>(sum), kChecksum);
    return out;
}

std::optional<SaveRecord> decode_record(std::string_view stored) {
    if (stored.size() < kMagic.size() + kChecksum || !stored.starts_with(kMagic)) return std::nullopt;
    const std::string_view body = stored.substr(0, stored.size() - kChecksum);
    uint8_t sum[kChecksum];
    sha256({reinterpret_cast<const uint8_t*>(body.data()), body.size()}, sum);
    if (std::memcmp(sum, stored.data() + body.size(), kChecksum) != 0) return std::nullopt;
    Reader in{body.substr(kMagic.size())};
    SaveRecord r;
    r.file = in.text();
    r.copy = in.text();
    for (uint64_t* v : {&r.file_device, &r.file_system, &r.file_inode, &r.copy_device, &r.copy_system,
                        &r.copy_inode, &r.old_size, &r.new_size})
        *v = in.u64();
    const uint64_t failed = in.u64();
    r.failed = failed != 0;
    for (auto [pages, size] : {std::pair{&r.old_pages, r.old_size}, std::pair{&r.new_pages, r.new_size}}) {
        const uint64_t n = in.u64();
        if (!in.ok || failed > 1 || size > kLargestSize || n != (size + kRecordPage - 1) / kRecordPage ||
            in.rest.size() < n * sizeof(uint64_t))
            return std::nullopt;
        pages->resize(n);
        std::memcpy(pages->data(), in.rest.data(), n * sizeof(uint64_t));
        in.rest.remove_prefix(n * sizeof(uint64_t));
    }
    if (!in.rest.empty()) return std::nullopt;
    return r;
}

std::string saves_folder() {
    return base::user_data_dir() + "/saves";
}

int open_saves_folder(bool create) {
    const std::string folder = saves_folder();
    if (create && !make_folders(folder)) return -1;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace korvane::save
