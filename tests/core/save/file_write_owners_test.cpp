// Saving over a file keeps what it was: owner, group, mode, ACL, attributes and its other names, whichever
// road the save takes, for an ordinary user in folders and files of every kind of sharing; a bind-mounted
// file, a full disk and a file system that cannot rename without replacing.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "image/imageio.hpp"
#include "save/file_links.hpp"
#include "save/file_write.hpp"
#include "save/save_copy.hpp"
#include "support/child_process.hpp"
#include "support/cut_saves.hpp"
#include "support/file_limit.hpp"
#include "support/saved_files.hpp"

using namespace korvane::image;
using namespace korvane::save;
using namespace korvane::testing;

namespace {

// Files of other users and mounts are made by the test itself, as root (as CI runs it).
constexpr const char* kNeedsRoot = "making files of other users and mounts needs root";
constexpr uid_t kAlice = 51001;
constexpr uid_t kBob = 51002;
constexpr uid_t kCarol = 51003;
constexpr gid_t kTeam = 51010;
const User alice{kAlice, kAlice, {kAlice}};
const User alice_in_team{kAlice, kAlice, {kAlice, kTeam}};
const User bob{kBob, kBob, {kBob}};
const User bob_in_team{kBob, kBob, {kBob, kTeam}};

// A folder other users may reach: the scratch folder itself is private to the test's user.
std::string shared_dir(const std::string& name) {
    const std::string dir = fresh_dir("file_write_owners", name);
    ::chmod(scratch_dir("file_write_owners").c_str(), 0755);
    return dir;
}

std::string save_step(const std::string& path, const std::string& text) {
    return answer_of(write_file_bytes(path, bytes_of(text)));
}

std::optional<std::string> attribute(const std::string& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0) return std::nullopt;
    value.resize(static_cast<size_t>(n));
    return value;
}

// An access ACL in the kernel's form: a version, then (tag, permissions, id) for each entry.
std::string acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
    std::string out;
    auto put32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    put32(2);
    for (const auto& [tag, perm, id] : entries) {
        put16(static_cast<uint16_t>(tag));
        put16(static_cast<uint16_t>(perm));
        put32(id);
    }
    return out;
}
constexpr uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xffffffff;

}  // namespace

TEST(FileWriteOwners, EverySharingKeepsTheFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    struct Case {
        const char* what;
        User saver;
        uid_t folder_uid;
        gid_t folder_gid;
        mode_t folder_mode;
        uid_t file_uid;
        gid_t file_gid;
        mode_t file_mode;
        bool other_link;
        std::string answer;
        bool renamed;  // the road: a new file under the name, or the same one written
    };
    const Case cases[] = {
        {"a writable file in a folder the user may not write", alice, 0, 0, 0755, kAlice, kAlice, 0644, false,
         "ok", false},
        {"another user's world-writable file in a sticky folder", bob, 0, 0, 01777, kAlice, kAlice, 0666,
         false, "ok", false},
        {"a group-shared file saved by another member", bob_in_team, kAlice, kTeam, 0775, kAlice, kTeam, 0664,
         false, "ok", false},
        {"a group-shared file saved by its owner", alice_in_team, kAlice, kTeam, 0775, kAlice, kTeam, 0664,
         false, "ok", true},
        {"a file with another hard link", alice, kAlice, kAlice, 0755, kAlice, kAlice, 0644, true, "ok",
         false},
        {"the user's own file in their folder", alice, kAlice, kAlice, 0755, kAlice, kAlice, 0640, false,
         "ok", true},
        {"a file the user may not write", bob, 0, 0, 01777, kAlice, kAlice, 0644, false,
         system_error_text(EACCES), false},
        // Written in place, it could not be copied first, so it is not changed at all.
        {"a file the user may write but not read, in a folder they may not write", alice, 0, 0, 0755, kAlice,
         kAlice, 0200, false, std::string(kNoCopyText) + system_error_text(EACCES), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = shared_dir("sharing" + std::to_string(n++));
        const std::string path = dir + "/picture.png", other = dir + "/other-name.png";
        put(path, "old bytes");
        if (c.other_link) {
            ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        }
        own(path, c.file_uid, c.file_gid, c.file_mode);
        own(dir, c.folder_uid, c.folder_gid, c.folder_mode);
        const struct stat before = status_of(path);
        const size_t count = entries(dir);

        const ChildEnd end = run_in_child([&] { return save_step(path, "new bytes"); }, c.saver);
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        EXPECT_EQ(end.answer, c.answer);
        const struct stat after = status_of(path);
        EXPECT_EQ(slurp(path), c.answer == "ok" ? "new bytes" : "old bytes");
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_ino != before.st_ino, c.renamed);
        if (c.other_link) {
            EXPECT_EQ(slurp(other), slurp(path));
        }
        EXPECT_EQ(entries(dir), count);
    }
}

TEST(FileWriteOwners, AclAndAttributesAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string dir = shared_dir("acl");
    const std::string path = dir + "/picture.png";
    put(path, "old");
    own(path, kAlice, kAlice, 0640);
    own(dir, kAlice, kAlice, 0755);
    const std::string bob_may_write = acl({{kUserObj, 6, kNoId},
                                           {kUser, 6, kBob},
                                           {kGroupObj, 4, kNoId},
                                           {kMask, 6, kNoId},
                                           {kOther, 0, kNoId}});
    if (::setxattr(path.c_str(), "system.posix_acl_access", bob_may_write.data(), bob_may_write.size(), 0) !=
        0)
        GTEST_SKIP() << "no ACL on this file system: " << std::strerror(errno);
    ASSERT_EQ(::setxattr(path.c_str(), "user.note", "kept", 4, 0), 0);
    const struct stat before = status_of(path);
    // The owner's save takes the rename road and gives the new file all of it.
    ChildEnd end = run_in_child([&] { return save_step(path, "alice's"); }, alice);
    if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
    EXPECT_EQ(end.answer, "ok");
    EXPECT_NE(status_of(path).st_ino, before.st_ino);
    EXPECT_EQ(status_of(path).st_mode, before.st_mode);
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), bob_may_write);
    EXPECT_EQ(attribute(path, "user.note"), "kept");
    // So the user the ACL names may still write it, and does so in place.
    end = run_in_child([&] { return save_step(path, "bob's"); }, bob);
    EXPECT_EQ(end.answer, "ok");
    EXPECT_EQ(slurp(path), "bob's");
    EXPECT_EQ(status_of(path).st_uid, kAlice);
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), bob_may_write);
    EXPECT_EQ(entries(dir), 1u);

    // A folder's default ACL given to every new file is not given to a file that had none.
    const std::string plain = dir + "/plain.png";
    put(plain, "old");
    own(plain, kAlice, kAlice, 0644);
    ASSERT_EQ(
        ::setxattr(dir.c_str(), "system.posix_acl_default", bob_may_write.data(), bob_may_write.size(), 0),
        0);
    end = run_in_child([&] { return save_step(plain, "new"); }, alice);
    EXPECT_EQ(end.answer, "ok");
    EXPECT_EQ(attribute(plain, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(mode_of(plain), 0644u);
}

// A save follows a link as the kernel does with fs.protected_symlinks on, whatever the system's setting: a
// link another user planted in a sticky folder everyone may write (as the system's temporary folder) is
// refused, by a save and by korvane-cmd's --out, and the file it names is left as it was; the user's own
// link there, the folder owner's, and a link in a folder that is not both sticky and world-writable are
// followed.
TEST(FileWriteOwners, ALinkInASharedStickyFolderIsFollowedOnlyWhenItsOwnerIsTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    struct Case {
        const char* what;
        uid_t folder_uid;
        mode_t folder_mode;
        uid_t link_uid;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky world-writable folder", kCarol, 01777, kBob, false},
        {"the user's own link there", kCarol, 01777, kAlice, true},
        {"the folder owner's link there", kCarol, 01777, kCarol, true},
        {"another user's link in a world-writable folder that is not sticky", kCarol, 0777, kBob, true},
        {"another user's link in a sticky folder only its group may write", kCarol, 01775, kBob, true},
    };
    const std::string home = shared_dir("link-home");
    own(home, kAlice, kAlice, 0755);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = shared_dir("links" + std::to_string(n));
        const std::string notes = home + "/notes" + std::to_string(n++) + ".txt", link = dir + "/export.png";
        put(notes, "alice's notes");
        own(notes, kAlice, kAlice, 0644);
        std::filesystem::remove(link);
        ASSERT_EQ(::symlink(notes.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.link_uid, c.link_uid), 0);
        own(dir, c.folder_uid, c.folder_uid, c.folder_mode);

        const ChildEnd end = run_in_child(
            [&] {
                std::string answer = save_step(link, "alice's export");
                answer += "|" + slurp(notes);
                const std::string out =
                    KORVANE_CMD
                    " generate_preview '{\"cfg\":{\"canvas_width\":120,\"canvas_height\":80}}' --out '" +
                    link + "' >/dev/null 2>&1";
                const int status = std::system(out.c_str());
                return answer + "|cmd exit " + std::to_string(WEXITSTATUS(status)) + "|" +
                       std::to_string(slurp(notes).size());
            },
            alice);
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        if (c.followed) {
            EXPECT_EQ(end.answer, "ok|alice's export|cmd exit 0|38416");
        } else {
            EXPECT_EQ(end.answer, std::string(kForeignLinkText) + link + "|alice's notes|cmd exit 1|13");
        }
        EXPECT_EQ(slurp(notes).size(), c.followed ? 38416u : 13u);
        EXPECT_EQ(status_of(notes).st_uid, kAlice);
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(entries(dir), 1u);
    }
}

// In a mount namespace of the child's own, so nothing is left mounted whatever happens.
TEST(FileWriteOwners, ABindMountedFileIsWrittenWhereItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string dir = shared_dir("bind");
    const std::string source = dir + "/source.png", target = dir + "/target.png";
    put(source, "bound");
    put(target, "under the mount");
    own(source, kAlice, kAlice, 0644);
    own(target, kAlice, kAlice, 0644);
    own(dir, kAlice, kAlice, 0755);
    const auto bind = [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind-mount: ") + std::strerror(errno);
        return {};
    };
    for (const std::optional<User>& saver : {std::optional<User>(), std::optional<User>(alice)}) {
        SCOPED_TRACE(saver ? "as an ordinary user" : "as root");
        const ChildEnd end = run_in_child(
            [&] {
                const std::string answer = save_step(target, saver ? "alice's" : "root's");
                return answer + " " + slurp(target);
            },
            saver, bind);
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        EXPECT_EQ(end.answer, saver ? "ok alice's" : "ok root's");
        EXPECT_EQ(slurp(source), saver ? "alice's" : "root's");
        EXPECT_EQ(status_of(source).st_uid, kAlice);
        EXPECT_EQ(slurp(target), "under the mount");
        EXPECT_EQ(entries(dir), 2u);
    }
}

// A small file system of the child's own: filled up, every road leaves the old bytes, also where the file
// system cannot reserve room ahead (the growth is then written as zeros first, and cut off again).
TEST(FileWriteOwners, AFullDiskLeavesTheOldBytesOnEitherRoad) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string dir = shared_dir("full");
    for (const bool reserves : {true, false}) {
        SCOPED_TRACE(reserves ? "room reserved ahead" : "no reserving");
        const auto small_disk = [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0)
                return std::string("no mount namespace: ") + std::strerror(errno);
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0)
                return std::string("cannot mount a small file system: ") + std::strerror(errno);
            return reserves ? std::string() : refuse_call(SYS_fallocate, EOPNOTSUPP);
        };
        const ChildEnd end = run_in_child(
            [&] {
                const std::string old(100 * 1024, 'o'), bigger(200 * 1024, 'n');
                put(dir + "/renamed.png", old);
                put(dir + "/linked.png", old);
                ::link((dir + "/linked.png").c_str(), (dir + "/other.png").c_str());
                std::string answer;
                for (const char* name : {"/renamed.png", "/linked.png"}) {
                    answer += save_step(dir + name, bigger) + "|";
                    answer += slurp(dir + name) == old ? "old|" : "changed|";
                }
                answer += slurp(dir + "/other.png") == old ? "old|" : "changed|";
                // Written in place, a save that fits still does.
                answer += save_step(dir + "/linked.png", std::string(120 * 1024, 'f')) + "|";
                return answer + std::to_string(status_of(dir + "/other.png").st_size) + "|" +
                       std::to_string(entries(dir));
            },
            std::nullopt, small_disk);
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        const std::string full = system_error_text(ENOSPC);
        EXPECT_EQ(end.answer, full + "|old|" + full + "|old|old|ok|122880|3");
    }
}

TEST(FileWriteOwners, ASizeLimitLeavesTheOldBytesInPlace) {
    const std::string dir = fresh_dir("file_write_owners", "limit");
    const std::string path = dir + "/picture.png", other = dir + "/other.png";
    const std::string old(42000, 'o');
    put(path, old);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    {
        const FileSizeLimit limit(102400);
        EXPECT_EQ(write_file_bytes(path, bytes_of(std::string(150000, 'n'))), system_error_text(EFBIG));
    }
    EXPECT_TRUE(slurp(other) == old);
    EXPECT_EQ(status_of(path).st_size, 42000);
    // A shorter file written in place is cut to its length, on every name.
    ASSERT_EQ(write_file_bytes(path, bytes_of("short")), std::nullopt);
    EXPECT_EQ(slurp(other), "short");
    EXPECT_EQ(entries(dir), 2u);
}

// A file system that makes no file without a name and answers EINVAL to a rename that must not replace
// (NFS, older FUSE): saves go through a named temporary, the program's own new files are linked into place,
// and still never replace anything.
TEST(FileWriteOwners, NoReplaceWithoutTheRenameFlag) {
    const std::string dir = fresh_dir("file_write_owners", "noreplace");
    put(dir + "/taken.png", "keep");
    put(dir + "/users.png", "old");
    const ChildEnd end = run_in_child(
        [&] {
            return answer_of(write_file_bytes(dir + "/new.png", bytes_of("new"), Replace::never)) + "|" +
                   answer_of(write_file_bytes(dir + "/taken.png", bytes_of("x"), Replace::never)) + "|" +
                   answer_of(write_file_bytes(dir + "/users.png", bytes_of("replaced")));
        },
        std::nullopt,
        [] {
            std::string skip = refuse_call(SYS_renameat2, EINVAL, {{4, RENAME_NOREPLACE, true}});
            // The kernel's bit of O_TMPFILE alone (the flag itself holds O_DIRECTORY too).
            constexpr uint32_t kUnnamed = 020000000;
            return skip.empty() ? refuse_call(SYS_openat, EOPNOTSUPP, {{2, kUnnamed, true}}) : skip;
        });
    if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
    EXPECT_EQ(end.answer, "ok|" + system_error_text(EEXIST) + "|ok");
    EXPECT_EQ(slurp(dir + "/new.png"), "new");
    EXPECT_EQ(mode_of(dir + "/new.png"), 0600u);
    EXPECT_EQ(status_of(dir + "/new.png").st_nlink, 1u);
    EXPECT_EQ(slurp(dir + "/taken.png"), "keep");
    EXPECT_EQ(slurp(dir + "/users.png"), "replaced");
    EXPECT_EQ(entries(dir), 3u);
}
