// Saves on file systems where reserving room ahead does not keep an overwrite from running out of it: a
// copy-on-write file system (btrfs) and one that cannot reserve at all, over a file with holes (ext2).
// Each is a small disk image loop-mounted in a mount namespace of the test's own, filled up first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/fd.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "save/save_copy.hpp"
#include "save/save_record.hpp"
#include "save/save_recovery.hpp"
#include "support/child_process.hpp"
#include "support/saved_files.hpp"

using namespace korvane::image;
using namespace korvane::save;
using namespace korvane::testing;

namespace {

constexpr size_t kMiB = 1 << 20;

// The setup of a child: a fresh disk image of `mib` MiB made by `mkfs`, mounted at `at` in a mount
// namespace of the child's own (gone with it, the loop device with it). A reason to skip, or nothing.
std::function<std::string()> loop_disk(const std::string& mkfs, const std::string& at, int mib) {
    return [=] {
        if (::geteuid() != 0) return std::string("mounting a disk image needs root");
        const std::string image = at + ".img";
        std::filesystem::remove(image);
        std::filesystem::create_directories(at);
        {
            const korvane::base::Fd made{::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
            if (made.fd < 0 || ::ftruncate(made.fd, static_cast<off_t>(mib) * kMiB) != 0)
                return std::string("cannot make a disk image: ") + std::strerror(errno);
        }
        if (std::system((mkfs + " '" + image + "' >/dev/null 2>&1").c_str()) != 0)
            return "no " + mkfs.substr(0, mkfs.find(' ')) + " here (scripts/setup installs it)";
        if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        if (std::system(("mount -o loop '" + image + "' '" + at + "' >/dev/null 2>&1").c_str()) != 0)
            return std::string("cannot loop-mount a disk image here");
        return std::string();
    };
}

// A new loop device for the disk image; empty when none can be had.
std::string loop_device(const std::string& image) {
    FILE* p = ::popen(("losetup --find --show '" + image + "' 2>/dev/null").c_str(), "r");
    if (p == nullptr) return {};
    char name[256] = {};
    const bool got = std::fgets(name, sizeof name, p) != nullptr;
    ::pclose(p);
    std::string device = got ? name : "";
    if (!device.empty() && device.back() == '\n') device.pop_back();
    return device;
}

// The setup of a child: a fresh ext4 disk image of `mib` MiB on a loop device of its own (in `device`),
// mounted at `at` in a mount namespace of the child's own, so that the disk can be unmounted and mounted
// again as the same device. The child detaches the device when it is done. A reason to skip, or nothing.
std::function<std::string()> detachable_disk(const std::string& at, int mib, std::string& device) {
    return [=, &device] {
        if (::geteuid() != 0) return std::string("mounting a disk image needs root");
        const std::string image = at + ".img";
        std::filesystem::remove(image);
        std::filesystem::create_directories(at);
        {
            const korvane::base::Fd made{::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
            if (made.fd < 0 || ::ftruncate(made.fd, static_cast<off_t>(mib) * kMiB) != 0)
                return std::string("cannot make a disk image: ") + std::strerror(errno);
        }
        if (std::system(("mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1").c_str()) != 0)
            return std::string("no mkfs.ext4 here (scripts/setup installs it)");
        if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        device = loop_device(image);
        if (device.empty()) return std::string("no loop device to be had here");
        if (::mount(device.c_str(), at.c_str(), "ext4", 0, nullptr) != 0) {
            std::system(("losetup -d '" + device + "'").c_str());
            return std::string("cannot mount a loop device here: ") + std::strerror(errno);
        }
        return std::string();
    };
}

// Fills the disk up, then frees `left` bytes of it.
void fill_leaving(const std::string& dir, size_t left) {
    const std::string filler = dir + "/filler";
    {
        const korvane::base::Fd f{::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        const std::string block = distinct_bytes(kMiB, 99);
        off_t at = 0;
        for (ssize_t w; (w = ::pwrite(f.fd, block.data(), block.size(), at)) > 0;) at += w;
        ::fsync(f.fd);
        ::ftruncate(f.fd, at > static_cast<off_t>(left) ? at - static_cast<off_t>(left) : 0);
        ::syncfs(f.fd);
    }
}

std::string copies_and_records(const std::string& dir) {
    size_t copies = 0, records = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        copies += e.path().string().ends_with(kCopySuffix);
    if (std::filesystem::exists(saves_folder()))
        for (const auto& e : std::filesystem::directory_iterator(saves_folder()))
            records += e.path().string().ends_with(kRecordSuffix);
    return std::to_string(copies) + " copies " + std::to_string(records) + " records";
}

unsigned inode_flags(const std::string& path) {
    const korvane::base::Fd f{::open(path.c_str(), O_RDONLY)};
    int flags = 0;
    ::ioctl(f.fd, FS_IOC_GETFLAGS, &flags);
    return static_cast<unsigned>(flags);
}

// The disk's free room, flushed first so that what a save gave back is counted.
uint64_t free_room(const std::string& dir) {
    ::sync();
    struct statvfs room {};
    ::statvfs(dir.c_str(), &room);
    return static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
}

uint64_t blocks_of(const std::string& path) {
    return static_cast<uint64_t>(status_of(path).st_blocks) * 512;
}

// "kept" when the figures are equal (or `after` is at most `slack` off), else both, so that a failure
// shows how far off it is.
std::string compared(const char* what, uint64_t before, uint64_t after, uint64_t slack = 0) {
    const bool kept = (after > before ? after - before : before - after) <= slack;
    return std::string(what) +
           (kept ? " kept" : " " + std::to_string(before) + " -> " + std::to_string(after));
}

// An ordinary user, made up for the test: a save of theirs cannot put a copy where they may not write.
const User alice{51001, 51001, {51001}};

}  // namespace

// A file of 16 MiB (or 8) holding three pages of data, the rest holes, with another hard link, on ext4:
// a save of 16 MiB into it that does not happen leaves the file's blocks and the disk's free room as they
// were. With 3 MiB free it is refused before any room is taken; with room, a write that fails once the
// room is reserved (over the holes and past the old end) gives all that room back. ext4 keeps one block
// of its own then: the reserving split the file into more pieces than its inode lists, and the index
// block it took for them stays when the pieces are gone again.
TEST(FileWriteDisks, ASaveThatDoesNotHappenLeavesTheDisksRoomAsItWas) {
    const std::string dir = fresh_dir("file_write_disks", "refused");
    struct Case {
        const char* what;
        size_t old_size;
        size_t left;
        bool write_fails;
        int error;
    };
    const Case cases[] = {
        {"refused for want of room", 16 * kMiB, 3 * kMiB, false, ENOSPC},
        {"refused for want of room, the file growing", 8 * kMiB, 3 * kMiB, false, ENOSPC},
        {"the write failing after the room is reserved", 16 * kMiB, 32 * kMiB, true, EIO},
        {"the write failing after the room is reserved, the file growing", 8 * kMiB, 32 * kMiB, true, EIO},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = dir + "/disk" + std::to_string(n++);
        const auto mounted = loop_disk("mkfs.ext4 -q -F -m 0 -b 4096", disk, 64);
        const ChildEnd end = run_in_child(
            [&] {
                const std::string path = disk + "/picture.png";
                {
                    const korvane::base::Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
                    ::ftruncate(f.fd, static_cast<off_t>(c.old_size));
                    const std::string page = distinct_bytes(4096, 6);
                    for (const size_t at : {size_t{0}, c.old_size / 2, c.old_size - 4096})
                        korvane::base::write_all_at(f.fd, reinterpret_cast<const uint8_t*>(page.data()), 4096,
                                                    static_cast<off_t>(at));
                    ::fsync(f.fd);
                }
                ::link(path.c_str(), (disk + "/other-name.png").c_str());
                const std::string old = slurp(path);
                fill_leaving(disk, c.left);
                const uint64_t blocks = blocks_of(path), room = free_room(disk);
                std::string answer =
                    answer_of(write_file_bytes(path, bytes_of(distinct_bytes(16 * kMiB, 7))));
                answer += slurp(path) == old ? "|old|" : "|changed|";
                const uint64_t index_block = c.write_fails ? 4096 : 0;
                answer += compared("blocks", blocks, blocks_of(path), index_block) + "|";
                answer += compared("room", room, free_room(disk), index_block) + "|";
                return answer + copies_and_records(disk);
            },
            std::nullopt,
            [&] {
                std::string skip = mounted();
                // The new bytes go out in one write of their whole length, which alone fails.
                if (skip.empty() && c.write_fails)
                    skip = refuse_call(SYS_pwrite64, EIO, {{2, static_cast<uint32_t>(16 * kMiB)}});
                return skip;
            });
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        EXPECT_EQ(end.answer, system_error_text(c.error) + "|old|blocks kept|room kept|0 copies 0 records");
    }
}

// An ext4 disk with 3 MiB free and a 2 MiB file with another hard link, saved as 4 MiB: a copy beside the
// file (ext4 makes no clones) would take the 2 MiB the save grows by, so it goes to the saves folder on
// another disk and the save, which fits, is made.
TEST(FileWriteDisks, ACopyLeavesASaveThatFitsItsRoom) {
    const std::string disk = fresh_dir("file_write_disks", "fits") + "/disk";
    const ChildEnd end = run_in_child(
        [&] {
            const std::string path = disk + "/picture.png", next = distinct_bytes(4 * kMiB, 9);
            put(path, distinct_bytes(2 * kMiB, 8));
            ::link(path.c_str(), (disk + "/other-name.png").c_str());
            fill_leaving(disk, 3 * kMiB);
            std::string answer = answer_of(write_file_bytes(path, bytes_of(next)));
            answer += slurp(path) == next ? "|new" : "|not new";
            answer += slurp(disk + "/other-name.png") == next ? "|new|" : "|not new|";
            return answer + copies_and_records(disk);
        },
        std::nullopt, loop_disk("mkfs.ext4 -q -F -m 0 -b 4096", disk, 64));
    if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
    EXPECT_EQ(end.answer, "ok|new|new|0 copies 0 records");
}

// On btrfs, a file in a folder the user may not write: its copy goes to the saves folder on another disk,
// so putting the old bytes back would itself take room. A save whose new bytes the free room does not
// hold is refused before the file changes; one it holds is made.
TEST(FileWriteDisks, ACopyOnWriteDiskRefusesASaveWithoutRoomBeforeTheFileChanges) {
    const std::string dir = fresh_dir("file_write_disks", "cow");
    ::chmod(scratch_dir("file_write_disks").c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    struct Case {
        const char* what;
        size_t left;
        std::string answer;
    };
    const Case cases[] = {
        {"room for less than the new bytes", 2 * kMiB, system_error_text(ENOSPC) + "|old|0 copies 0 records"},
        {"room for all of them", 24 * kMiB, "ok|new|0 copies 0 records"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = dir + "/disk" + std::to_string(n++), folder = disk + "/folder";
        const std::string path = folder + "/picture.png";
        const std::string old = distinct_bytes(4 * kMiB, 10), next = distinct_bytes(4 * kMiB, 11);
        const auto mounted = loop_disk("mkfs.btrfs -f -q", disk, 128);
        const ChildEnd end = run_in_child(
            [&] {
                std::string answer = answer_of(write_file_bytes(path, bytes_of(next)));
                answer += slurp(path) == old ? "|old|" : slurp(path) == next ? "|new|" : "|part new|";
                return answer + copies_and_records(folder);
            },
            alice,
            [&] {
                if (std::string skip = mounted(); !skip.empty()) return skip;
                std::filesystem::create_directories(folder);
                put(path, old);
                if (::chown(path.c_str(), alice.uid, alice.gid) != 0 || ::chmod(folder.c_str(), 0755) != 0)
                    return std::string("cannot give the file to the user: ") + std::strerror(errno);
                fill_leaving(disk, c.left);
                return std::string();
            });
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        EXPECT_EQ(end.answer, c.answer);
    }
}

// On btrfs every overwrite takes new room, which reserving ahead does not give: a save into a file itself
// on a full disk runs out in its middle and must put the old bytes back, whatever shares the file's blocks.
TEST(FileWriteDisks, ACopyOnWriteDiskFullInTheMiddleLeavesTheOldBytes) {
    const std::string dir = fresh_dir("file_write_disks", "btrfs");
    struct Case {
        const char* what;
        // Makes the file at the path on the disk from the old bytes; false when it cannot.
        std::function<bool(const std::string& disk, const std::string& path, const std::string& old)> make;
    };
    const Case cases[] = {
        {"a file with another name",
         [](const std::string&, const std::string& path, const std::string& old) {
             put(path, old);
             return true;
         }},
        {"a copy that shares its blocks with its original, as cp makes one",
         [](const std::string& disk, const std::string& path, const std::string& old) {
             put(disk + "/original.png", old);
             const korvane::base::Fd from{::open((disk + "/original.png").c_str(), O_RDONLY)};
             const korvane::base::Fd to{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
             return ::ioctl(to.fd, FICLONE, from.fd) == 0;
         }},
        {"a file kept without copy on write, after a snapshot",
         [](const std::string& disk, const std::string& path, const std::string& old) {
             const korvane::base::Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
             int flags = FS_NOCOW_FL;
             ::ioctl(f.fd, FS_IOC_SETFLAGS, &flags);
             korvane::base::write_all_at(f.fd, reinterpret_cast<const uint8_t*>(old.data()), old.size(), 0);
             ::fsync(f.fd);
             return (inode_flags(path) & FS_NOCOW_FL) != 0 &&
                    std::system(
                        ("btrfs subvolume snapshot '" + disk + "' '" + disk + "/snapshot' >/dev/null 2>&1")
                            .c_str()) == 0;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = dir + "/disk" + std::to_string(n++);
        const ChildEnd end = run_in_child(
            [&] {
                const std::string old = distinct_bytes(4 * kMiB, 1), next = distinct_bytes(4 * kMiB, 2);
                const std::string path = disk + "/picture.png";
                if (!c.make(disk, path, old)) return std::string("the file could not be made");
                ::link(path.c_str(), (disk + "/other-name.png").c_str());
                const unsigned flags = inode_flags(path);
                fill_leaving(disk, 2 * kMiB);
                std::string answer = answer_of(write_file_bytes(path, bytes_of(next)));
                answer += slurp(path) == old ? "|old" : "|changed";
                answer += slurp(disk + "/other-name.png") == old ? "|old|" : "|changed|";
                answer += copies_and_records(disk);
                // With room again, the same save is made.
                std::filesystem::remove(disk + "/filler");
                ::sync();
                answer += "|" + answer_of(write_file_bytes(path, bytes_of(next)));
                answer += slurp(path) == next ? "|new" : "|not new";
                return answer + (inode_flags(path) == flags ? "|flags kept" : "|flags changed");
            },
            std::nullopt, loop_disk("mkfs.btrfs -f -q", disk, 128));
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        EXPECT_EQ(end.answer, system_error_text(ENOSPC) + "|old|old|0 copies 0 records|ok|new|flags kept");
    }
}

// ext2 reserves no room ahead, and an old file's holes take new room when they are written: a save that
// runs out in its middle writes the old bytes back over what it wrote, never into a hole it did not reach.
TEST(FileWriteDisks, AFullDiskWithoutReservingLeavesAFileWithHolesAsItWas) {
    const std::string disk = fresh_dir("file_write_disks", "ext2") + "/disk";
    const ChildEnd end = run_in_child(
        [&] {
            const std::string path = disk + "/picture.png";
            // 24 MiB with data only in its first and last MiB.
            const std::string first = distinct_bytes(kMiB, 3), last = distinct_bytes(kMiB, 4);
            {
                const korvane::base::Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
                korvane::base::write_all_at(f.fd, reinterpret_cast<const uint8_t*>(first.data()), kMiB, 0);
                korvane::base::write_all_at(f.fd, reinterpret_cast<const uint8_t*>(last.data()), kMiB,
                                            23 * kMiB);
            }
            const std::string old = slurp(path);
            ::link(path.c_str(), (disk + "/other-name.png").c_str());
            fill_leaving(disk, 4 * kMiB);
            const std::string next = distinct_bytes(24 * kMiB, 5);
            std::string answer = answer_of(write_file_bytes(path, bytes_of(next)));
            answer += slurp(path) == old ? "|old|" : "|changed|";
            return answer + copies_and_records(disk);
        },
        std::nullopt, loop_disk("mkfs.ext2 -q -F", disk, 64));
    if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
    EXPECT_EQ(end.answer, system_error_text(ENOSPC) + "|old|0 copies 0 records");
}

// A file replaced by rename keeps its inode flags: no copy on write, no dump, no access times.
TEST(FileWriteDisks, ARenamedFileKeepsItsInodeFlags) {
    const std::string disk = fresh_dir("file_write_disks", "flags") + "/disk";
    const ChildEnd end = run_in_child(
        [&] {
            std::string answer;
            for (const unsigned flag :
                 {unsigned{FS_NOCOW_FL}, unsigned{FS_NODUMP_FL}, unsigned{FS_NOATIME_FL}}) {
                const std::string path = disk + "/picture" + std::to_string(flag) + ".png";
                {
                    const korvane::base::Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
                    int flags = static_cast<int>(flag);
                    ::ioctl(f.fd, FS_IOC_SETFLAGS, &flags);
                }
                put(path, "old");
                const ino_t before = status_of(path).st_ino;
                answer += answer_of(write_file_bytes(path, bytes_of("new")));
                answer += status_of(path).st_ino != before ? " renamed" : " in place";
                answer += (inode_flags(path) & flag) != 0 ? " kept|" : " lost|";
            }
            return answer;
        },
        std::nullopt, loop_disk("mkfs.btrfs -f -q", disk, 128));
    if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
    EXPECT_EQ(end.answer, "ok renamed kept|ok renamed kept|ok renamed kept|");
}

// A start of the program while the file's disk is out of reach, after a save into the file was cut: the
// record is kept and the user told the file could not be reached; once the disk is back, a later start
// puts the old bytes back.
TEST(FileWriteDisks, ARestoreWaitsForADiskOutOfReach) {
    const User alice{51301, 51301, {51301}};
    struct Case {
        const char* what;
        // Takes the disk mounted at `at` away, or brings it back: 0, or -1 with errno.
        std::function<int(const std::string&at, std::string&device)> away, back;
        int cause;
    };
    const Case cases[] = {
        {"remounted read-only",
         [](const std::string& at, std::string&) {
             return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
         },
         [](const std::string& at, std::string&) {
             return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT, nullptr);
         },
         EROFS},
        {"unmounted", [](const std::string& at, std::string&) { return ::umount(at.c_str()); },
         [](const std::string& at, std::string& device) {
             return ::mount(device.c_str(), at.c_str(), "ext4", 0, nullptr);
         },
         ENOENT},
        // As a disk plugged in again may be: the same file system under another device number.
        {"unmounted, then mounted from another device",
         [](const std::string& at, std::string&) { return ::umount(at.c_str()); },
         [](const std::string& at, std::string& device) {
             const std::string other = loop_device(at + ".img");
             if (other.empty() || other == device) return -1;
             std::system(("losetup -d '" + device + "' >/dev/null 2>&1").c_str());
             device = other;
             return ::mount(device.c_str(), at.c_str(), "ext4", 0, nullptr);
         },
         ENOENT},
    };
    const std::string dir = fresh_dir("file_write_disks", "reach");
    ::chmod(scratch_dir("file_write_disks").c_str(), 0755);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = dir + "/disk" + std::to_string(n++);
        std::string device;
        const ChildEnd end = run_in_child(
            [&] {
                const std::string answer = [&]() -> std::string {
                    const std::string old = distinct_bytes(3 * kRecordPage, 6),
                                      next = distinct_bytes(4 * kRecordPage, 7);
                    // The user's file in a folder they may not write: written in place, its copy in the
                    // user's saves folder, off the disk.
                    const std::string path = at + "/picture.png";
                    put(path, old);
                    if (::chown(path.c_str(), alice.uid, alice.gid) != 0 || ::chmod(at.c_str(), 0755) != 0)
                        return "cannot give the file to the user";
                    const ChildEnd cut = run_in_child(
                        [&] {
                            const korvane::base::Fd folder{::open(at.c_str(), O_RDONLY | O_DIRECTORY)};
                            const korvane::base::Fd file{::open(path.c_str(), O_RDWR)};
                            struct stat st {};
                            ::fstat(file.fd, &st);
                            KeptCopy kept;
                            if (auto e = kept.keep_old_bytes(folder.fd, at, "picture.png", file.fd, st,
                                                             bytes_of(next)))
                                return *e;
                            korvane::base::write_all_at(file.fd, bytes_of(next).data(), kRecordPage, 0);
                            ::_exit(0);
                        },
                        alice);
                    if (!cut.skipped.empty() || !cut.answer.empty())
                        return "not cut: " + cut.skipped + cut.answer;
                    const auto start = [&] {
                        return run_in_child(
                                   [] {
                                       std::string told;
                                       for (const std::string& m : finish_cut_saves()) told += m + "\n";
                                       return told;
                                   },
                                   alice)
                            .answer;
                    };
                    if (c.away(at, device) != 0)
                        return std::string("cannot take the disk away: ") + std::strerror(errno);
                    std::string told = start();
                    // Again: the record stayed.
                    told += start();
                    if (c.back(at, device) != 0)
                        return std::string("cannot bring the disk back: ") + std::strerror(errno);
                    told += start();
                    told += slurp(path) == old ? "old" : "not old";
                    // The copy's path is the user's saves folder's: named here as the message names it.
                    const size_t named = told.find(kCopyKeptText);
                    if (named == std::string::npos) return told;
                    const size_t from = named + kCopyKeptText.size();
                    const std::string copy = told.substr(from, told.find('\n', from) - from);
                    for (size_t k; !copy.empty() && (k = told.find(copy)) != std::string::npos;)
                        told.replace(k, copy.size(), "<copy>");
                    return told;
                }();
                ::umount(at.c_str());
                std::system(("losetup -d '" + device + "' >/dev/null 2>&1").c_str());
                return answer;
            },
            std::nullopt, detachable_disk(at, 32, device));
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        const std::string path = at + "/picture.png";
        const std::string out_of_reach = path + std::string(kSaveCutText) + std::string(kUnreachableText) +
                                         system_error_text(c.cause) + std::string(kCopyKeptText) + "<copy>\n";
        EXPECT_EQ(end.answer, out_of_reach + out_of_reach + path + std::string(kSaveCutText) +
                                  std::string(kRestoredText) + "\nold");
    }
}
