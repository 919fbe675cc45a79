// Fixture loading for the test suites.
#include "support/support.hpp"

#include <fstream>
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

}  // namespace korvane::testing
