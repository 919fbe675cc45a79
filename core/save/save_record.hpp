// The record of a save into a file itself, kept in the program's data folder while the save runs: what
// the next start of the program needs to tell what a kill left of the file and to put its old bytes back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::save {

// The record's name ends so; the copy of the old bytes has the same stem and ends in kCopySuffix.
inline constexpr std::string_view kRecordSuffix = ".record";
inline constexpr std::string_view kCopySuffix = ".old";

// The unit in which a write reaches the file: a write cut short, or a machine that stopped, leaves each
// page of the file either old or new.
inline constexpr size_t kRecordPage = 4096;

struct SaveRecord {
    std::string file;  // the file's absolute path
    std::string copy;  // the absolute path of the copy of its old bytes
    // The file and the copy as the save found and made them: a file at either path that is not these is
    // another. A disk is known by its device number, or by its file system's id (see file_trust.hpp).
    uint64_t file_device = 0;
    uint64_t file_system = 0;
    uint64_t file_inode = 0;
    uint64_t copy_device = 0;
    uint64_t copy_system = 0;
    uint64_t copy_inode = 0;
    uint64_t old_size = 0;
    uint64_t new_size = 0;
    // The save ended in a failure whose own putting back failed too, rather than being cut short.
    bool failed = false;
    // A digest of each page of the old bytes and of the new ones, the last page as long as the bytes go.
    std::vector<uint64_t> old_pages;
    std::vector<uint64_t> new_pages;
};

// The digest of one page; a chance match of a changed page is one in 2^64.
uint64_t page_digest(std::span<const uint8_t> page);
std::vector<uint64_t> page_digests(std::span<const uint8_t> bytes);

// The record as stored, with a checksum of the whole; read back, nothing when it is not one whole.
std::string encode_record(const SaveRecord& record);
std::optional<SaveRecord> decode_record(std::string_view stored);

// The folder of the records, and of the copies whose file's folder takes none: "saves" in the user's data
// folder, private to the user. Opened (made first when `create`) as a descriptor, or -1 with errno.
std::string saves_folder();
int open_saves_folder(bool create);

}  // namespace korvane::save
