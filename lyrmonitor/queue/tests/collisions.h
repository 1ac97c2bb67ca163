// Two different paths with the same CRC-32, found by the birthday search.
#ifndef LYRMONITOR_QUEUE_TESTS_COLLISIONS_H
#define LYRMONITOR_QUEUE_TESTS_COLLISIONS_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "log/hash.h"

namespace queuetest {

inline uint32_t crcOf(const std::string& text) {
    Crc32_Hash crc;
    crc.update(text.data(), int(text.size()));
    crc.finish();
    uint32_t value;
    crc.value(value);
    return value;
}

inline std::pair<std::string, std::string> crcCollision() {
    static const std::pair<std::string, std::string> pair = [] {
        std::unordered_map<uint32_t, std::string> seen;
        seen.reserve(1 << 19);
        for (unsigned i = 0; i < 4000000; ++i) {
            // Scattered names: paths that differ in a few neighbouring bytes
            // never share a CRC-32.
            uint64_t x = i + 0x9E3779B97F4A7C15ull;
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
            x ^= x >> 31;
            char name[32];
            std::snprintf(name, sizeof name, "/home/user/%016llx", static_cast<unsigned long long>(x));
            std::string path = name;
            auto found = seen.emplace(crcOf(path), path);
            if (!found.second) return std::make_pair(found.first->second, path);
        }
        throw std::runtime_error("no CRC-32 collision found");
    }();
    return pair;
}

}  // namespace queuetest

#endif
