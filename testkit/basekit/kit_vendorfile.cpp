/*
 * Builds a vendor tree file, optionally damages it, and signs the result. writeVendorFile has the
 * tree library save to the target path, reads those bytes back, edits them for the chosen variant,
 * signs them and writes them over the same path. The place of each edit matters: damage done
 * before signing is covered by a matching signature, so a reader gets past the signature check and
 * meets the damage itself, while damage done afterwards breaks the signature.
 */
#include "kit_vendorfile.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kit_keys.h"
#include "kit_public_file.h"
#include "kit_signer.h"
#include "tree/proptree.h"
#include "tree/treestream.h"

namespace lyrkit {

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!writePublicFile(path, bytes.data(), bytes.size())) throw std::runtime_error("cannot write " + path);
}

// The tree file through the tree library itself.
void writeTreeFile(const std::string& path, const std::vector<std::string>& keyTexts, uint32_t rootId) {
    // The hooks may be installed already by the host program; that pair stays.
    DT_SetMemoryFunctions(std::malloc, std::free);
    DT_Node* root = DT_AddNode(nullptr, nullptr, rootId, 0, 0);
    DT_Node* keys = DT_AddNode(root, nullptr, kVendorKeysId, 0, 0);
    bool ok = keys != nullptr;
    // The length counts the terminating NUL, and an insert succeeds only if it returns that same
    // length. After a failure ok skips the remaining inserts and the save, but the tree is still
    // removed before the throw.
    for (const std::string& text : keyTexts)
        ok = ok && DT_InsertArrayItem(DT_GetNodeRecord(keys, nullptr), UINT32_MAX, text.c_str(),
                                      static_cast<uint32_t>(text.size() + 1)) == text.size() + 1;
    ok = ok && DT_SaveToFile(path.c_str(), root, "vendor") == 1;
    DT_RemoveNode(root, nullptr);
    if (!ok) throw std::runtime_error("cannot write the vendor tree to " + path);
}

// Callers are promised std::runtime_error, and std::invalid_argument does not derive from it,
// hence the translation.
std::vector<uint8_t> signedWithBuiltinKey(const std::vector<uint8_t>& bytes) {
    try {
        return signData(bytes, {&kitKey(KitKey::Builtin)});
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("cannot sign the vendor file: ") + e.what());
    }
}

// Offsets in the tree file: 6 header bytes, the 6-byte name, the 6-byte
// raw-data marker, then the tree stream.
constexpr size_t kNameOffset = 6;
constexpr size_t kStreamOffset = 18;

}  // namespace

// A new variant needs an entry here to be selectable by name, and a step in writeVendorFile if its
// bytes are to differ from Signed.
const std::vector<std::pair<std::string, VendorVariant>>& vendorVariantNames() {
    static const std::vector<std::pair<std::string, VendorVariant>> names = {
        {"signed", VendorVariant::Signed},
        {"unsigned", VendorVariant::Unsigned},
        {"bad-signature", VendorVariant::BadSignature},
        {"wrong-root", VendorVariant::WrongRoot},
        {"bad-magic", VendorVariant::BadMagic},
        {"corrupt-stream", VendorVariant::CorruptStream},
        {"truncated", VendorVariant::Truncated},
    };
    return names;
}

std::vector<std::string> kitExtraKeyTexts() {
    return {keyText(kitKey(KitKey::A).record), keyText(kitKey(KitKey::B).record)};
}

void writeVendorFile(const std::string& path, const std::vector<std::string>& keyTexts, VendorVariant variant) {
    writeTreeFile(path, keyTexts, variant == VendorVariant::WrongRoot ? kVendorRootId + 1 : kVendorRootId);
    if (variant == VendorVariant::Unsigned) return;
    std::vector<uint8_t> bytes = readAll(path);
    switch (variant) {
    case VendorVariant::BadMagic:
        bytes.at(3) ^= 0x20;
        break;
    case VendorVariant::CorruptStream:
        // This is byte 18 + 12 = 30 of the file, past the header, name and marker, which stay
        // intact.
        bytes.at(kStreamOffset + 12) ^= 0x01;
        break;
    case VendorVariant::Truncated:
        bytes.resize(bytes.size() / 2);
        break;
    // WrongRoot already differs through the root id in the saved tree, and BadSignature is edited
    // after signing.
    default:
        break;
    }
    bytes = signedWithBuiltinKey(bytes);
    if (variant == VendorVariant::BadSignature) bytes.at(kNameOffset) ^= 0x20;
    writeAll(path, bytes);
}

}  // namespace lyrkit
