// The one folder update packages live in, $XDG_CACHE_HOME/korvane/updates: opened without following
// links and only when it is ours, shared by running downloads, and kept to one package and no leftovers.
#pragma once

#include <string>
#include <variant>

namespace korvane::online {

// "保存文件失败: {}" with the system's text for `err`.
std::string save_failure(int err);

class UpdateFolder {
  public:
    // Opens the folder, creating it (0700) when `create`; a failure reads "保存文件失败: {}". A missing
    // folder that is not to be created is answered with an empty message.
    static std::variant<UpdateFolder, std::string> open(bool create);
    UpdateFolder(UpdateFolder&& other) noexcept;
    UpdateFolder& operator=(UpdateFolder&&) = delete;
    ~UpdateFolder();

    int fd() const { return fd_; }
    std::string path_of(const std::string& name) const { return path_ + "/" + name; }

    // Held by a download while it uses the folder. First, when no other download runs, its leftovers
    // are removed.
    void enter_for_download();
    // Program start: when no download runs, removes leftovers and every package but the newest.
    void tidy();
    // Removes our packages other than `keep`.
    void remove_packages_except(const std::string& keep);

  private:
    UpdateFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void remove_leftovers();

    int fd_ = -1;
    std::string path_;
};

// Program start: tidies the updates folder when it exists. Never creates it; errors are ignored.
void tidy_update_folder();

}  // namespace korvane::online
