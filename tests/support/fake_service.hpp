// The scripted HTTPS stand-in for the online service (tests/fake_service/fake_service.py), started for a
// test and stopped with it. Only listens on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvane::testing {

class FakeService {
  public:
    // Starts the service and waits for its address; a failure fails the calling test via exceptions
    // from the test's point of view (the constructor throws std::runtime_error).
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    const std::string& cert() const { return cert_; }
    std::string url(const std::string& path) const;

    // Control calls of the fake (they trust its certificate directly).
    void script(const std::string& path, const nlohmann::json& answers, const std::string& method = "*");
    void config(const nlohmann::json& values);
    nlohmann::json log();
    void reset();
    // Lets held streams ("stall_after") go on.
    void release();

  private:
    nlohmann::json control(const std::string& path, const std::string& body, bool post);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    std::string cert_;
};

// Sets an environment variable for one scope and restores the earlier state after it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);  // value nullptr unsets
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The environment that points the online client at a running fake: its certificate, base and time
// addresses, the given key and secret, no key id and no signature key. Restored when it goes away.
class FakeServiceEnv {
  public:
    FakeServiceEnv(const FakeService& fake, const std::string& api_key, const std::string& secret_hex);

  private:
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace korvane::testing
