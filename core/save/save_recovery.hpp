// Saves into a file itself that a kill, a crash or a stop of the machine cut short, or that failed and
// could not put the old bytes back themselves, finished at the next start of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::save {

// The messages about one file: its path, what ended its save, then what was done.
inline constexpr std::string_view kSaveCutText = " 上次保存时被中断，";
inline constexpr std::string_view kSaveFailedText = " 上次保存失败，当时未能放回原来的内容，";
inline constexpr std::string_view kRestoredText = "已恢复为保存前的内容";
inline constexpr std::string_view kChangedSinceText = "此后又被改动过，没有恢复";
inline constexpr std::string_view kGoneText = "此后文件已被删除，没有恢复";
inline constexpr std::string_view kReplacedText = "此后已被另一个文件取代，没有恢复";
inline constexpr std::string_view kCopyGoneText = "保存前的副本已不在，无法恢复，文件保持原样";
// The cause follows, then where the copy is: the record stays and the next start tries again.
inline constexpr std::string_view kUnreachableText = "现在无法访问该文件，下次启动时再试: ";
inline constexpr std::string_view kNotRestoredText = "恢复失败: ";
// The path of what stands where the copy should, then what it is.
inline constexpr std::string_view kCopyNotOursText =
    "保存前的副本不是那次保存留下的，没有使用也没有删除，文件保持原样: ";
inline constexpr std::string_view kFoundLinkText = "（是一个符号链接）";
inline constexpr std::string_view kFoundNotRegularText = "（不是普通文件）";
inline constexpr std::string_view kFoundOtherOwnerText = "（属于其他用户）";
inline constexpr std::string_view kFoundWritableText = "（其他用户可以写入）";
inline constexpr std::string_view kFoundOtherFileText = "（是另一个文件）";
inline constexpr std::string_view kFoundOtherBytesText = "（内容与保存前的不符）";

// The messages about a record: its path follows, then where it was set aside, never to be looked at again.
inline constexpr std::string_view kUnreadableRecordText = "无法读取未完成的保存记录: ";
inline constexpr std::string_view kNotOwnRecordText = "保存记录不属于当前用户或其他用户可以写入，没有处理: ";
inline constexpr std::string_view kSetAsideText = "，已改名为 ";
// About the saves folder, whose path follows.
inline constexpr std::string_view kNotOwnSavesFolderText =
    "保存记录所在的文件夹不属于当前用户或其他用户可以写入，其中的记录没有处理: ";

// Goes through the records of the saves folder that no running save holds.
//
// What is trusted: the saves folder, a record and a copy count only when they are what this user's own
// save made, owned by the process's user and writable by nobody else (as ssh treats ~/.ssh). The copy is
// a regular file, reached without following a link, the very one the record pins by device and inode, and
// each page of it is checked against the record's digests of the old bytes before anything is written back:
// only bytes proven to be the old ones reach the file. A copy that is anything else is neither written
// anywhere nor removed; the file is left as it is and the user is told what was found. Records in a saves
// folder that is not the user's (root started with another user's home) are left alone, and the user is
// told once. The file too is the one the record pins by device and inode; a disk mounted again under another
// device number is known by its file system's id.
//
// A file still as its save left it (each page old or new, as the digests tell) gets its old bytes back;
// one that holds the whole new bytes, or the whole old ones, is left as it is; the copy and the record then
// go. A file changed since, replaced or gone is left, and so is its copy, and the user is told where that
// is. A file out of reach (a read-only or absent disk, a folder on the way missing, no permission, an I/O
// error) keeps its record for a later start, as does a failed putting back. A record that cannot be read is
// reported once and set aside. Answers a message for each file the user should hear of, and removes the
// temporaries that killed saves left in the saves folder.
std::vector<std::string> finish_cut_saves();

}  // namespace korvane::save
