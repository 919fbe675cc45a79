// The new files a save makes beside its target (the temporary that replaces it, the copy of its old
// bytes, the record of a save in progress), and the leftovers of saves that ended without removing theirs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/temporaries.hpp"

namespace korvane::save {

// The suffix of a temporary: a save's file under this name is a leftover once its save has ended.
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// A new file of a save. It is locked from before it has a name until it is closed, so that no save
// anywhere takes it for a leftover while its own runs; where the file system can make a file without a
// name, it has none while it is filled, so that a kill leaves nothing of it. Every name it takes starts
// with its stem ".<target>.<process id>-<16 hex>".
class SaveFile {
  public:
    SaveFile() = default;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    // Closed; its name is removed unless keep_name was called.
    ~SaveFile();

    // Makes the file in the folder open as `dir` for a save of `target`, open for reading and writing,
    // with `mode` less the umask. False with errno when none can be made.
    bool create(int dir, const std::string& target, mode_t mode);
    int fd() const { return fd_.fd; }
    const std::string& stem() const { return stem_; }
    // The name it has in its folder; empty while it has none.
    const std::string& name() const { return name_; }

    // Gives the file the name `name` (its only name from then on), never replacing anything: EEXIST when
    // the name is taken.
    bool link_as(const std::string& name);
    // Renames the file over `target`, whatever was there; the file is then the target's, no longer this
    // save's.
    bool replace(const std::string& target);
    // The file keeps its name when this ends.
    void keep_name() { kept_ = true; }

  private:
    int dir_ = -1;
    base::Fd fd_;
    std::string stem_;
    std::string name_;
    bool kept_ = false;
    // While the name is a temporary's, a caught end signal removes it.
    std::optional<base::TrackedTemporary> tracked_;
};

// Removes the temporaries that saves of `target` in the folder open as `dir` left behind (every save's
// temporaries when `target` is empty): those nobody holds locked and that have not changed for an hour.
// A folder that cannot be listed is left as it is.
void remove_leftover_temporaries(int dir, const std::string& target);

}  // namespace korvane::save
