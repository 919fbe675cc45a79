// The hidden temporaries a save writes beside its target, and the leftovers of saves that ended without
// removing theirs (killed outright, or the machine stopped).
#pragma once

#include <sys/types.h>

#include <string>

namespace korvane::image {

// Makes a new temporary for the file `name` in the folder open as `dir`: ".<name>.<process id>-<16 hex>.tmp",
// open for writing, with `mode` less the umask, and locked for as long as it is open, so that no save in
// another process takes it for a leftover. Answers the descriptor and sets `temp_name`, or -1 with errno.
int create_save_temporary(int dir, const std::string& name, mode_t mode, std::string& temp_name);

// Removes the temporaries that saves of `name` in the folder open as `dir` left behind: those of a process
// that no longer runs and that no process holds. A folder that cannot be listed, or a temporary this
// process may not open, is left as it is.
void remove_leftover_temporaries(int dir, const std::string& name);

}  // namespace korvane::image
