// The old bytes of a file that a save writes into itself, kept until the new ones are whole: a failure
// in the middle puts them back, and a kill leaves them and a record for the next start of the program.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "save/save_temporary.hpp"

namespace korvane::save {

// What a save answers when it cannot keep the old bytes, before the file changes; the cause follows.
inline constexpr std::string_view kNoCopyText = "保存前无法留下原文件的副本: ";
// What follows a message when the old bytes could not be put back: the copy's path follows.
inline constexpr std::string_view kCopyKeptText = "；原来的内容保存在 ";

class KeptCopy {
  public:
    // Keeps a copy of the old bytes of the file open as `file` (`name` in the folder `folder` open as
    // `dir`, of status `st`) before `bytes` go over them: a clone where the file system makes one at no
    // cost, else a copy that leaves its holes; beside the file where its folder takes one and leaves the
    // save the room it needs, else in the program's saves folder. Flushed, with the record of the save
    // beside it. The fault when no copy can be kept anywhere: the file is then not to be changed.
    base::Fault keep(int dir, const std::string& folder, const std::string& name, int file,
                     const struct stat& st, std::span<const uint8_t> bytes);
    // Puts the old bytes back into the file after `fault` cut the write short, and answers the fault; when
    // even that fails, the copy and the record stay (the next start tries again) and the answer says where
    // the copy is.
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
    base::Fault write_record(const std::string& file_path, const struct stat& st,
                             std::span<const uint8_t> bytes);

    // The saves folder outlives the files made in it.
    base::Fd saves_;
    std::optional<SaveFile> copy_;
    int copy_dir_ = -1;
    std::string copy_path_;
    std::optional<SaveFile> record_;
    uint64_t old_size_ = 0;
    bool cloned_ = false;
};

// Puts the old bytes kept in the file open as `copy` back into the file open as `file`: by a clone where
// the file system makes one (which needs no room for the data), else by writing back each page that
// differs (so pages never written are left as they are: a hole stays a hole). Cut to `old_size` and
// flushed. False with errno on failure.
bool put_back_old_bytes(int file, int copy, uint64_t old_size);

// The absolute form of `path`, taken from the working folder.
std::string absolute_path(const std::string& path);

}  // namespace korvane::save
