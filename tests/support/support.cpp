// Fixture loading for the test suites.
#include "support/support.hpp"

#include <tbb/global_control.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

nlohmann::json load_fixture(const std::string& name) {
    const std::string path = std::string(KORVANE_FIXTURES) + "/" + name + ".json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str());
}

namespace {

// KORVANE_TBB_THREADS=1 keeps the worker pool on the calling thread for the whole run: ThreadSanitizer
// then sees every hand-over between our own threads (it cannot see through the uninstrumented pool).
const std::unique_ptr<tbb::global_control> g_pool_limit = [] {
    const char* n = std::getenv("KORVANE_TBB_THREADS");
    return n != nullptr && std::atoi(n) > 0
               ? std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                       static_cast<size_t>(std::atoi(n)))
               : nullptr;
}();

}  // namespace

}  // namespace korvane::testing
