#pragma once

#include <cstddef>

namespace VXUPD {
namespace gost {

// Overwrites secret bytes with zeros in a way the compiler may not drop.
inline void secureClear(void* data, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size-- > 0) *p++ = 0;
}

}  // namespace gost
}  // namespace VXUPD
