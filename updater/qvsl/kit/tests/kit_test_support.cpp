/*
 * Converts between hex text, bytes and 256-bit numbers for the tests; malformed lengths throw,
 * which fails the calling test.
 */
#include "kit_test_support.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kittest {

std::vector<uint8_t> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t* data, size_t size) {
    std::string out;
    // Room for two digits and the terminating zero.
    char part[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(part, sizeof part, "%02x", data[i]);
        out += part;
    }
    return out;
}

VXUPD::gost::U256 number(const std::string& hex) {
    std::vector<uint8_t> bytes = fromHex(hex);
    // 62 digits would decode without error but leave too few bytes for the 32 read below.
    if (bytes.size() != 32) throw std::invalid_argument("need 64 hex digits");
    return VXUPD::gost::u256FromBigEndian(bytes.data());
}

std::string numberHex(const VXUPD::gost::U256& v) {
    uint8_t bytes[32];
    VXUPD::gost::u256ToBigEndian(v, bytes);
    std::string hex = toHex(bytes, 32);
    // Upper case matches the constants in the tests. The cast is needed because toupper is
    // undefined for negative char values.
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

}  // namespace kittest
