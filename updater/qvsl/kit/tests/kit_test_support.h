#pragma once

#include <string>
#include <vector>

#include "bigint256.h"

namespace kittest {

std::vector<uint8_t> fromHex(const std::string& hex);
std::string toHex(const uint8_t* data, size_t size);
// 64 hex digits, most significant first.
VXUPD::gost::U256 number(const std::string& hex);
std::string numberHex(const VXUPD::gost::U256& v);

}  // namespace kittest
