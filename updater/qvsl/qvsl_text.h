// Texts of the QVSL result codes.
#pragma once

#include <cstdint>
#include <string>

namespace VXUPD {

// The text of a code, or "Unknown Qvsl code N" (N unsigned decimal).
std::string qvslResultText(uint32_t code);
// The text of a listed code, or null.
const char* qvslKnownText(uint32_t code);

}  // namespace VXUPD
