// Fixture loading for the test suites.
#include "support/support.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

std::vector<uint8_t> base64(const std::string& s) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        acc = (acc << 6) | static_cast<uint32_t>(chars.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

nlohmann::json load_fixture(const std::string& name) {
    const std::string path = std::string(KORVANE_FIXTURES) + "/" + name + ".json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str());
}

uint64_t thread_token() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t token = next++;
    return token;
}

std::vector<uint8_t> corpus_file(const std::string& target, const std::string& name) {
    const std::string path = std::string(KORVANE_FUZZ_CORPUS) + "/" + target + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing corpus file " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

struct ScratchDirs {
    std::mutex mutex;
    std::map<std::string, std::string> dirs;
    ~ScratchDirs() {
        for (const auto& [tag, dir] : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

ScratchDirs& scratch_dirs() {
    static ScratchDirs d;
    return d;
}

}  // namespace

std::string scratch_dir(const std::string& tag) {
    ScratchDirs& d = scratch_dirs();
    std::lock_guard lock(d.mutex);
    auto it = d.dirs.find(tag);
    if (it != d.dirs.end()) return it->second;
    std::string tmpl = (std::filesystem::temp_directory_path() / ("korvane-" + tag + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder " + tmpl);
    d.dirs.emplace(tag, tmpl);
    return tmpl;
}

std::string phone_portrait_file(const std::string& tag) {
    const std::vector<uint8_t> bytes =
        base64(load_fixture("decoding")["portrait_6.jpg"]["file"].get<std::string>());
    const std::string path = scratch_dir(tag) + "/portrait.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace korvane::testing
