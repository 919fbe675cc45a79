// Starting, scripting and stopping the fake online service for GoogleTest.
#include "support/fake_service.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "online/http.hpp"

extern char** environ;

namespace korvane::testing {

namespace {

std::string script_path() {
    return std::string(KORVANE_SOURCE_DIR) + "/tests/fake_service/fake_service.py";
}

}  // namespace

// The child gets one pipe as its stdin and another as its stdout, on which it reports one line of
// JSON with its port and certificate. The constructor blocks until that line ends.
FakeService::FakeService() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the child kept its copy of this write end, closing ours would never give it an end of
    // file on stdin.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = script_path();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With our copy of the write end closed, the read below ends even when the child exits without
    // printing a line.
    close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("could not start the fake service");
    }
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // Parsing without exceptions turns an empty or broken line into a discarded value, so the
    // error below can quote what was received.
    const auto info = nlohmann::json::parse(line, nullptr, false);
    if (info.is_discarded() || !info.contains("port"))
        throw std::runtime_error("fake service did not start: " + line);
    port_ = info["port"].get<int>();
    cert_ = info["cert"].get<std::string>();
}

FakeService::~FakeService() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        // SIGTERM goes out before the wait, which then blocks until the child has ended and reaps
        // it, leaving no zombie.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string FakeService::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

nlohmann::json FakeService::control(const std::string& path, const std::string& body, bool post) {
    // Trust in the fake's certificate lasts for this call only; the guard then puts back whatever
    // was set, such as the value from a FakeServiceEnv.
    ScopedEnv trust("KORVANE_CA_FILE", cert_.c_str());
    online::HttpRequest req;
    req.method = post ? "POST" : "GET";
    req.url = url(path);
    req.body = body;
    // Allows an answer of up to 64 MiB, since 64 shifted by 20 bits is 67108864 bytes.
    req.max_body = size_t{64} << 20;
    auto r = online::http_request(req);
    if (!std::holds_alternative<online::HttpResponse>(r))
        throw std::runtime_error("fake control call failed");
    return nlohmann::json::parse(std::get<online::HttpResponse>(r).body);
}

void FakeService::script(const std::string& path, const nlohmann::json& answers, const std::string& method) {
    control("/_fake/script", nlohmann::json{{"path", path}, {"method", method}, {"answers", answers}}.dump(),
            true);
}

void FakeService::config(const nlohmann::json& values) {
    control("/_fake/config", values.dump(), true);
}

nlohmann::json FakeService::log() {
    return control("/_fake/log", "", false);
}

void FakeService::reset() {
    control("/_fake/reset", "", true);
}

void FakeService::release() {
    control("/_fake/release", "", true);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        // Copied before setenv, which may invalidate the pointer getenv gave. `had_` keeps a
        // variable that was set but empty apart from one that was not set.
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Guards on the same name must end in the reverse order of their creation, or an older value comes
// back too early.
ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

FakeServiceEnv::FakeServiceEnv(const FakeService& fake, const std::string& api_key,
                               const std::string& secret_hex) {
    const std::pair<const char*, std::string> set[] = {
        {"KORVANE_CA_FILE", fake.cert()},
        {"KORVANE_API_KEY", api_key},
        {"KORVANE_API_SECRET", secret_hex},
        {"KORVANE_SERVICE_BASE_URL", fake.url("")},
        {"KORVANE_TIME_SERVICE_URL", fake.url("/api/server/_stm")},
    };
    // ScopedEnv can be neither copied nor moved, so the vector holds pointers. The strings in
    // `set` may go afterwards because setenv copies them.
    for (const auto& [name, value] : set) vars_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    vars_.push_back(std::make_unique<ScopedEnv>("KORVANE_KEY_ID", nullptr));
    vars_.push_back(std::make_unique<ScopedEnv>("KORVANE_SIG_KEY", nullptr));
}

}  // namespace korvane::testing
