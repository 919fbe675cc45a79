// Saves into a file itself that a kill, a crash or a stop of the machine cut short, finished at the next
// start of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::save {

// The messages, each after the file's path.
inline constexpr std::string_view kSaveRestoredText = " 上次保存时被中断，已恢复为保存前的内容";
inline constexpr std::string_view kSaveChangedSinceText = " 上次保存时被中断，此后又被改动过，没有恢复";
inline constexpr std::string_view kSaveNotRestoredText = " 上次保存时被中断，恢复失败: ";
inline constexpr std::string_view kUnreadableRecordText = "无法读取未完成的保存记录: ";

// Goes through the records of the saves folder that no running save holds. A file still as its cut save
// left it (each page old or new, as the record's digests of the new bytes tell) gets its old bytes back;
// one that holds the whole new bytes, or nothing new, is left as it is; the copy and the record then go. A
// file changed since, replaced or gone is left, and so is its copy, and the user is told where that is; a
// failed putting back keeps both, for the next start to try again. Answers a message for each file the
// user should hear of, and removes the temporaries that killed saves left in the saves folder.
std::vector<std::string> finish_cut_saves();

}  // namespace korvane::save
