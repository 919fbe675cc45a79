// korvane-cmd: runs one command through the command table from a terminal.
//
//   korvane-cmd NAME [JSON | @FILE] [--raw FILE] [--header NAME=VALUE]... [--out FILE] [--resource-dir DIR]
//
// --resource-dir names the folder of the inference library (as the desktop program's set-up does); without
// it, the folder beside this executable is used.
// The JSON answer goes to standard output, a binary answer to --out (see cmd_output.hpp: "-" or
// /dev/stdout is standard output, and the JSON answer then goes to standard error), a command's message
// or a failed save's to standard error with exit code 1; usage errors exit with 2. An answer that cannot
// be written (a full disk, a closed standard output) is a failure too: "写入失败: " and the cause on
// standard error, exit code 1. Saves that a kill cut short are finished first, and what the user should
// hear of them goes to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/messages.hpp"
#include "base/runtime.hpp"
#include "base/temporaries.hpp"
#include "capture/x11_capture.hpp"
#include "cmd_output.hpp"
#include "commands/capture.hpp"
#include "commands/gif_screen.hpp"
#include "commands/table.hpp"
#include "image/imageio.hpp"
#include "matting/matting.hpp"
#include "online/http.hpp"
#include "online/update_folder.hpp"
#include "save/save_recovery.hpp"

using namespace korvane::base;

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Standard output as the tool was given it. A closed one is held by /dev/null while the call runs, so that
// no file the call opens takes its number and receives the answer; the answer then counts as not written.
bool hold_closed_stdout() {
    if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return false;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && fd != STDOUT_FILENO) {
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    return true;
}

// Ends standard output as a terminal tool does: an answer counts once every byte has left and the
// descriptor closed without a fault (a full disk, a file system that reports at close). Answers the exit
// code: that of the answer, or 1 with the cause on standard error when a good answer was not written.
int close_stdout(int code, bool was_closed) {
    if (code != 0) {
        std::fflush(stdout);
        ::close(STDOUT_FILENO);
        return code;
    }
    int err = was_closed ? EBADF : 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (err == 0) err = errno != 0 ? errno : EIO;
    }
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR && err == 0) err = errno;
    if (err == 0) return code;
    std::cerr << korvane::base::message::kWriteFailed << korvane::image::system_error_text(err) << "\n";
    return 1;
}

// The answer on its stream (standard output, or standard error beside a picture there) and the exit code.
int answer(const korvane::commands::Answer& ans, const std::string& out_path) {
    using korvane::commands::AnswerKind;
    errno = 0;  // a write that fails leaves its cause for close_stdout
    switch (ans.kind) {
        case AnswerKind::Json:
            std::cout << ans.text << "\n";
            return 0;
        case AnswerKind::Null:
            std::cout << "null\n";
            return 0;
        case AnswerKind::Error:
            std::cerr << ans.text << "\n";
            return 1;
        case AnswerKind::Bytes: {
            if (out_path.empty()) {
                std::cerr << "korvane-cmd: binary answer of " << ans.bytes.size()
                          << " bytes; give --out FILE\n";
                return 2;
            }
            if (auto e = korvane::tools::write_output(out_path, ans.bytes)) {
                std::cerr << *e << "\n";
                return 1;
            }
            // With the picture on standard output, the answer goes beside it.
            std::ostream& out = korvane::tools::descriptor_named(out_path) == 1 ? std::cerr : std::cout;
            out << "{\"bytes\":" << ans.bytes.size() << "}\n";
            return 0;
        }
    }
    return 0;
}

int usage() {
    std::cerr << "usage: korvane-cmd NAME [JSON | @FILE] [--raw FILE] [--header NAME=VALUE]... [--out FILE]"
                 " [--resource-dir DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvane::commands;
    const bool stdout_closed = hold_closed_stdout();
    korvane::base::tune_allocator();
    korvane::base::keep_running_past_file_size_limit();
    korvane::online::init_network();
    korvane::base::remove_temporaries_on_signals();
    korvane::online::tidy_update_folder();
    for (const std::string& message : korvane::save::finish_cut_saves()) std::cerr << message << "\n";
    install_capture(korvane::capture::make_x11_capture());
    if (argc < 2) return usage();
    Request req;
    req.name = argv[1];
    std::string out_path;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--raw" || a == "--header" || a == "--out" || a == "--resource-dir") && i + 1 >= argc) {
            return usage();
        }
        if (a == "--raw") {
            std::string body;
            if (!read_file(argv[++i], body)) {
                std::cerr << "korvane-cmd: cannot read " << argv[i] << "\n";
                return 2;
            }
            req.raw = true;
            req.bytes.assign(body.begin(), body.end());
        } else if (a == "--header") {
            const std::string h = argv[++i];
            const size_t eq = h.find('=');
            if (eq == std::string::npos) return usage();
            std::string name = h.substr(0, eq);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            req.headers[name] = h.substr(eq + 1);
        } else if (a == "--out") {
            out_path = argv[++i];
        } else if (a == "--resource-dir") {
            korvane::matting::set_resource_dir(argv[++i]);
        } else if (!a.empty() && a[0] == '@') {
            if (!read_file(a.substr(1), req.json_text)) {
                std::cerr << "korvane-cmd: cannot read " << a.substr(1) << "\n";
                return 2;
            }
        } else {
            req.json_text = a;
        }
    }
    // A recording started by the call ends with the program, before the globals its capture thread uses.
    struct EndRecordings {
        ~EndRecordings() { gif_screen::stop_all(); }
    } end_recordings;
    Host host;
    const Answer ans = dispatch(req, host);
    return close_stdout(answer(ans, out_path), stdout_closed);
}
