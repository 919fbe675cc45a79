// A download's temporary file: a short unique name in the updates folder, created exclusively, removed
// unless it is kept under its final name, and removed too when the process ends during the download.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/temporaries.hpp"

namespace korvane::online {

// Whether `name` is a temporary's name as PartialFile makes them.
bool is_partial_name(std::string_view name);

class PartialFile {
  public:
    // Creates the temporary in the folder open as `dir_fd` (kept open by the caller while this
    // lives); on failure fd() is -1 and error() holds the errno.
    explicit PartialFile(int dir_fd);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }
    const std::string& name() const { return name_; }
    // Closes the file and reports the errno of a failed close (0 when fine).
    int close_file();
    // Renames the finished file to `final_name` in the same folder, replacing what is there; answers 0
    // or the errno.
    int keep_as(const std::string& final_name);

  private:
    int dir_fd_;
    int fd_ = -1;
    int error_ = 0;
    std::optional<base::TrackedTemporary> tracked_;
    bool kept_ = false;
    std::string name_;
};

}  // namespace korvane::online
