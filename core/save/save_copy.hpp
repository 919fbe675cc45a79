// The old bytes of a file that a save writes into itself, kept until the new ones are whole: a failure
// in the middle puts them back, and a kill leaves them and a record for the next start of the program.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "save/save_record.hpp"
#include "save/save_temporary.hpp"

namespace korvane::save {

// What a save answers when it cannot keep the old bytes, before the file changes; the cause follows.
inline constexpr std::string_view kNoCopyText = "保存前无法留下原文件的副本: ";
// What a save answers when the record of the save cannot be left in the saves folder, before the file
// changes; the folder, ": " and the cause follow.
inline constexpr std::string_view kNoRecordText = "保存前无法留下保存记录，文件夹 ";
// The cause when a folder is not the user's own (see users_own).
inline constexpr std::string_view kNotUsersOwnText = "不属于当前用户，或其他用户可以写入";
// What follows a message when the old bytes could not be put back: the copy's path follows.
inline constexpr std::string_view kCopyKeptText = "；原来的内容保存在 ";

class KeptCopy {
  public:
    // Keeps a copy of the old bytes of the file open as `file` (`name` in the folder `folder` open as
    // `dir`, of status `st`) before `bytes` go over them: a clone where the file system makes one at no
    // cost, else a copy that leaves its holes; beside the file where its folder takes one and leaves the
    // save the room it needs, else in the program's saves folder. The copy is the saver's, written by nobody
    // else and read by whoever may read the file (its group and read bits). Flushed, with the record of the
    // save beside it, which pins the file and the copy by device and inode and holds a digest of each page
    // of the old bytes and of the new ones. The fault when no copy or no record can be kept: the file is
    // then not to be changed.
    base::Fault keep_old_bytes(int dir, const std::string& folder, const std::string& name, int file,
                               const struct stat& st, std::span<const uint8_t> bytes);
    // Puts the old bytes back into the file after `fault` cut the write short, and answers the fault; when
    // even that fails, the copy and the record stay, the record noting that the save failed (the next
    // start tries again), and the answer says where the copy is.
    std::string put_back(int file, std::string fault);
    // The new bytes are flushed, or the save refused before the file changed: the copy goes, then the
    // record.
    void drop();
    // Whether the copy is a clone of the file, which shares its blocks: putting the old bytes back from it
    // takes no room.
    bool cloned() const { return cloned_; }

  private:
    bool make_copy(int dir, const std::string& folder, const std::string& name, int file,
                   const struct stat& st, uint64_t new_size, int& error);
    base::Fault write_record();
    void note_failure();

    // The saves folder outlives the files made in it.
    base::Fd saves_;
    std::optional<SaveFile> copy_;
    int copy_dir_ = -1;
    std::string copy_path_;
    std::optional<SaveFile> record_;
    SaveRecord record_data_;
    bool cloned_ = false;
};

// Puts the old bytes kept in the file open as `copy` back into the file open as `file`: by a clone where
// the file system makes one (which needs no room for the data), else by writing back each page that
// differs (so pages never written are left as they are: a hole stays a hole). Cut to `old_size` and
// flushed. Given `old_pages`, the digests of the old bytes, only pages proven to be the old ones are
// written: no clone, each page read from the copy checked first (EBADMSG at one that is not). False with
// errno on failure.
bool put_back_old_bytes(int file, int copy, uint64_t old_size,
                        const std::vector<uint64_t>* old_pages = nullptr);

}  // namespace korvane::save
