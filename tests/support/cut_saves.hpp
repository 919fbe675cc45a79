// Saves into a file itself that end in the middle, for the tests of what the next start makes of them, and
// the small steps those tests share: files given to made-up users, the copies and records a save leaves.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "save/save_copy.hpp"
#include "save/save_record.hpp"
#include "support/child_process.hpp"
#include "support/saved_files.hpp"

namespace korvane::testing {

inline void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The entries of the folder whose names end in `suffix`, as paths; none where there is no folder.
inline std::vector<std::string> ending_in(const std::string& dir, std::string_view suffix) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(dir)) return found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().string().ends_with(suffix)) found.push_back(e.path().string());
    return found;
}

// A save of `next` over the file, as `who` runs it, that ends once the old bytes are kept and the first
// `pages` pages of the new ones are in: the process ends there, leaving the copy and the record for the
// next start.
inline void cut_save(const std::string& path, const std::string& next, size_t pages,
                     const std::optional<User>& who = {}) {
    const ChildEnd end = run_in_child(
        [&] {
            const std::string folder = path.substr(0, path.rfind('/'));
            const base::Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY)};
            const base::Fd file{::open(path.c_str(), O_RDWR)};
            struct stat st {};
            ::fstat(file.fd, &st);
            save::KeptCopy kept;
            if (auto e = kept.keep_old_bytes(dir.fd, folder, path.substr(folder.size() + 1), file.fd, st,
                                             bytes_of(next)))
                return *e;
            const size_t written = std::min(next.size(), pages * save::kRecordPage);
            base::write_all_at(file.fd, bytes_of(next).data(), written, 0);
            ::_exit(0);
        },
        who);
    ASSERT_EQ(end.skipped, "");
    ASSERT_EQ(end.answer, "");
}

}  // namespace korvane::testing
