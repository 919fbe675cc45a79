// Saving a file whole or not at all: every file the program writes goes through here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace korvane::save {

// What a save does with what is already at its path.
enum class Replace {
    // A file the user chose: a symbolic link at the path is followed, and the file it names is replaced,
    // keeping what it is besides its bytes (a new file is made with 0644 less the process's umask). A link
    // is followed as the kernel follows one with fs.protected_symlinks = 1, whatever the system's
    // setting: in a sticky folder that others may write (the system's temporary folder) only a link of
    // the user's own or of the folder's owner; another's link there refuses the save with
    // kForeignLinkText before anything is written (see file_links.hpp).
    file_linked_to,
    // The program's own file, made private (0600): the entry at the path is replaced, a link planted there
    // included.
    entry,
    // The program's own new file, made private (0600): the path must not name anything yet, else the
    // system's "文件已存在" is the answer.
    never,
};

// Writes all the bytes to the path. Folders on the way are not created. Only a regular file or a new one is
// written: folders, pipes, devices and the kernel's file systems are refused, and so is a file the process
// may not write. The error is the system's description.
//
// A save takes one of two roads.
// - By rename: the bytes go to a new file in the target's folder, flushed to disk and renamed over the
//   target. At no moment is the target anything but the old file or the new one, also across a kill or a
//   stop of the machine; the new file has no name while it is written (".<name>.<process id>-<16
//   hex>.tmp" where the file system cannot make it so), so a kill leaves nothing of it. A user's file is
//   replaced this way only when the new file could be made and given the old file's owner, group,
//   permission bits, extended attributes (its ACL among them) and inode flags, the old file has no other
//   hard link, and it is no mount point of its own; the program's own files always take this road.
// - In place, for every other existing file (a writable file in a folder the user may not write, another
//   user's file in a sticky or a shared folder, a file with other links, a bind-mounted file): first a
//   copy of the old bytes is kept and flushed (a clone where the file system makes one at no cost, beside
//   the file, else in the program's saves folder; with a record of the save there), and the room for the
//   new size reserved; then the bytes are written over the old ones, the rest cut off and the file
//   flushed, and the copy goes. A copy that is no clone goes where it leaves the save its room: to the
//   saves folder when it is on another disk with room and the file's disk lacks the room for the copy
//   and the save. On a copy-on-write file system, where putting the old bytes back from a copy that is no
//   clone could itself need room, a save is refused before the file changes unless the disk's free room
//   holds all the new bytes. A failure in the middle (a full disk where an overwrite takes new room)
//   puts the old bytes back; where even that fails, the copy stays and the answer says where it is. A
//   save refused or failed leaves the disk's room as it found it: the room reserved over the old file's
//   holes and past its end is given back. The file keeps everything it was: its inode, owner, group, mode,
//   ACL, attributes and every name. A save that cannot keep a copy anywhere is refused before the file
//   changes. What a kill or a stop of the machine leaves, part old and part new, the next start of the
//   program puts back (see save_recovery.hpp); caught end signals wait for the write to end.
//   The safety net is trusted only where it is the user's own: the saves folder must be owned by the
//   process's user and writable by nobody else (else the save is refused, naming the folder); the copy and
//   the record are the saver's and written by nobody else (the copy may be read by whoever may read the
//   file); the record pins the file and the copy by device and inode and holds a digest of each page of the
//   old bytes and of the new ones, so that a later start writes back only bytes proven to be the old ones.
// Two saves of one file by this program never write it at once: the second waits for the first (up to a
// minute, then kFileBusyText). Either road removes the temporaries that earlier saves of the same file
// left when they were killed, and a save's own temporary goes on a failure and on the caught end signals
// (see base/temporaries.hpp).
base::Fault write_file_bytes(const std::string& path, std::span<const uint8_t> bytes,
                             Replace replace = Replace::file_linked_to);

}  // namespace korvane::save
