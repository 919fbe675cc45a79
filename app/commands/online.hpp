// The online commands: announcements, the update check, the update download and its hand-over to the
// user, and feedback with screenshots. All run on the task pool.
#pragma once

#include "commands/table.hpp"

namespace korvane::commands {

Answer fetch_announcements(const Request& request, Host& host);
Answer check_for_update(const Request& request, Host& host);
Answer download_update(const Request& request, Host& host);
Answer execute_update_installer(const Request& request, Host& host);
Answer submit_feedback(const Request& request, Host& host);
Answer upload_feedback_screenshot(const Request& request, Host& host);

}  // namespace korvane::commands
