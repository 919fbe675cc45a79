// Small files and folders for the tests of saving: written, read back and counted.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "support/support.hpp"

namespace korvane::testing {

// A fresh folder `name` in the scratch folder of `tag`, so that counting its entries shows a temporary
// left behind.
inline std::string fresh_dir(const std::string& tag, const std::string& name) {
    const std::string dir = scratch_dir(tag) + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Bytes that differ in every page from those of another seed, so that a page of one is never taken for
// the other's.
inline std::string distinct_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

inline std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline size_t entries(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// The status of what the path names, a link's target for a link; all zero when there is nothing.
inline struct stat status_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

inline mode_t mode_of(const std::string& path) {
    return status_of(path).st_mode & 07777;
}

}  // namespace korvane::testing
