// The inside signature block, shared by the checker and the project's
// signer: marker, alphabet, end tag, the kit's parameters and byte order.
//
//   bytes 0-3    CR LF ';' ':'
//   bytes 4-91   88 characters of kSignatureAlphabet: 66 bytes, six bits per
//                character least significant first: format 1, length 64,
//                then the 64-byte signature (s then r, most significant
//                byte first)
//   bytes 92-93  kEndTag
//
// Hashes are GOST R 34.11-94 with the kit's S-box (digest byte 0 least
// significant); keys are 64 bytes, x then y, least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VXUPD {
namespace qvsl {

constexpr char kSignatureAlphabet[] = "qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM0123456789+-";
static_assert(sizeof kSignatureAlphabet == 65, "64 characters");

constexpr uint8_t kMarker[4] = {'\r', '\n', ';', ':'};
constexpr uint8_t kEndTag[2] = {'#', '\n'};
constexpr size_t kBlockSize = 94;
constexpr size_t kTextSize = 88;
constexpr size_t kDecodedSize = 66;
constexpr uint8_t kBlockFormat = 1;
constexpr uint8_t kBlockSignatureLength = 64;

}  // namespace qvsl
}  // namespace VXUPD
