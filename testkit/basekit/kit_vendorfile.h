// The vendor file of the base kit: a tree file whose root lists extra public
// keys (their text forms, each with its terminating NUL) as an array of byte
// blocks, signed with the kit's built-in key. Unsigned and malformed
// variants let the engine's refusals be tested.
#ifndef LYR_KIT_VENDORFILE_H
#define LYR_KIT_VENDORFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace lyrkit {

constexpr uint32_t kVendorRootId = 0x01080004;
constexpr uint32_t kVendorKeysId = 0x6A080009;
constexpr const char* kVendorFileName = "oxr.vnd";

enum class VendorVariant {
    Signed,         // the vendor file as the engine expects it
    Unsigned,       // no signature block
    BadSignature,   // signed, then a byte of the header's name changed
    WrongRoot,      // signed, with another root id
    BadMagic,       // signed, the file header's magic changed
    CorruptStream,  // signed, a byte of the tree stream changed
    Truncated,      // signed, the tree file cut short before signing
};

// Names as the kit tool takes them ("signed", "unsigned", "bad-signature",
// "wrong-root", "bad-magic", "corrupt-stream", "truncated").
const std::vector<std::pair<std::string, VendorVariant>>& vendorVariantNames();

// The text forms of the kit's extra keys A and B.
std::vector<std::string> kitExtraKeyTexts();

// Writes the vendor file listing the key texts. Throws std::runtime_error
// with the reason when it cannot be written.
void writeVendorFile(const std::string& path, const std::vector<std::string>& keyTexts,
                     VendorVariant variant = VendorVariant::Signed);

}  // namespace lyrkit

#endif
