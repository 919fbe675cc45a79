// The product's messages that several commands or engines give, each written once. A message is a fixed
// text or a prefix that the cause follows ("写入失败: " + the system's text); a message only one feature
// gives stays beside the check that gives it.
#pragma once

namespace korvane::base::message {

// A picture file that cannot be opened, read or understood; the cause is the file system's text or the
// decoder's reason.
inline constexpr const char* kReadPictureFailed = "读取图片失败: ";
// An encoder's refusal, where a command words it with a prefix (the export and the collage's save); the
// other saves pass the encoder's message on unchanged.
inline constexpr const char* kEncodeFailed = "编码失败: ";
// A file the system refuses to create, truncate or write; the cause is the system's text.
inline constexpr const char* kWriteFailed = "写入失败: ";
// A font file that cannot be used, or with no font chosen, no font of the fallback list.
inline constexpr const char* kFontLoadFailed = "加载字体失败";
// A recorded frame that cannot be decoded, or is refused from its header; the cause is the decoder's reason.
inline constexpr const char* kFrameDecodeFailed = "帧解码失败: ";
// A command that takes a raw body was called with arguments instead.
inline constexpr const char* kBodyNotRaw = "请求体不是原始字节";

}  // namespace korvane::base::message
