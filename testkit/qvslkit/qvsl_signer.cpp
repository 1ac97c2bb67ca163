/*
 * Builds signed test registries in memory. Entries become nodes of a DT tree, writeImage sends the
 * tree through the writer chain into a byte image, and signContent hashes that image and appends a
 * signature block. Keys are computed from their names, so the signing key and the published key
 * agree without any stored file. Empty Bytes are how the image and signing steps report failure.
 */
#include "qvsl_signer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "gost3410.h"
#include "gost3411.h"
#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_kit.h"
#include "qvsl_model.h"
#include "qvsl_signature_format.h"
#include "secure_clear.h"
#include "tree/treestream.h"

namespace qvslkit {

namespace {

using namespace VXUPD;

const gost::ExpandedSbox& sbox() { return *gost::builtinExpandedSbox(qvsl::kitParameters()); }

const gost::Curve& curve() {
    static const gost::Curve c = [] {
        gost::Curve k;
        k.init(qvsl::kitParameters().curve);
        return k;
    }();
    return c;
}

// d = hash of the key's name, read as a number, reduced into [1, q-1].
gost::U256 privateKey(const std::string& name) {
    // The same name gives the same key in each run; changing this text changes every key and
    // signature.
    std::string seed = "lyr qvsl test key " + name;
    uint8_t digest[32];
    gost::hash3411(sbox(), seed.data(), seed.size(), digest);
    gost::U256 d = curve().order().reduce(gost::u256FromLittleEndian(digest));
    // Zero is not a valid private key, but reduce gives it when the hash is a multiple of the
    // order.
    if (gost::u256IsZero(d)) d = gost::u256FromWord(1);
    return d;
}

// The end of the write chain: context->end points to the image, which already holds its header,
// and each piece is appended there. Null data adds nothing and counts as success, so an
// end-of-stream call can pass.
int toBytes(void* data, int32_t length, int32_t* count, SW_Context* context) {
    Bytes* out = static_cast<Bytes*>(context->end);
    if (count) *count = 0;
    if (data == nullptr) return 1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + length);
    if (count) *count = length;
    return 1;
}

bool containsMarker(const Bytes& b) {
    return std::search(b.begin(), b.end(), qvsl::kMarker, qvsl::kMarker + 4) != b.end();
}

}  // namespace

bool knownKey(const std::string& name) {
    return name == "root" || name == "level1" || name == "level2" || name == "stray";
}

Bytes publicKey(const std::string& name) {
    gost::AffinePoint q;
    gost::U256 d = privateKey(name);
    gost::publicPoint(curve(), d, q);
    gost::secureClear(&d, sizeof d);
    Bytes key(64);
    gost::encodePublicKey(q, key.data());
    return key;
}

// The content's hash is the start value for hashing the first property, and each result that for
// the next. The order of the properties therefore matters; with none, this is the plain content
// hash.
Bytes objectHash(const Bytes& content, const std::vector<Bytes>& hashingProperties) {
    Bytes hash(32);
    gost::hash3411(sbox(), content.data(), content.size(), hash.data());
    for (const Bytes& p : hashingProperties) {
        Bytes start = hash;
        gost::hash3411(sbox(), p.data(), p.size(), hash.data(), start.data());
    }
    return hash;
}

// For example, dir/A.TXT becomes a.txt in 16-bit little-endian units, 61 00 2E 00 74 00 78 00 74
// 00, then 00 00: 12 bytes in all.
Bytes nameProperty(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    Bytes out;
    for (unsigned char c : base) {
        out.push_back(uint8_t(std::tolower(c)));
        out.push_back(0);
    }
    out.push_back(0);  // the zero unit that ends the name, as the update program hashes it
    out.push_back(0);
    return out;
}

namespace {

bool addFilters(DT_Node* node, const std::vector<Filter>& filters) {
    for (const Filter& f : filters) {
        DT_Record* r = nullptr;
        if (f.kind == 1) {
            // Up to four bytes form a little-endian number: 34 12 gives 0x1234.
            uint32_t n = 0;
            for (size_t i = 0; i < f.value.size() && i < 4; ++i) n |= uint32_t(f.value[i]) << (8 * i);
            r = DT_AddProp(node, nullptr, qvsl::makeId(qvsl::kTypeU32, 1, f.index), n, 4);
        } else if (f.kind == 2) {
            // The string supplies the ending zero that f.value need not have.
            std::string text(f.value.begin(), f.value.end());
            r = DT_AddProp(node, nullptr, qvsl::makeId(qvsl::kTypeText, 2, f.index),
                           reinterpret_cast<DT_Word>(text.c_str()), 0);
        } else {
            r = DT_AddProp(node, nullptr, qvsl::makeId(qvsl::kTypeBinary, f.kind, f.index),
                           reinterpret_cast<DT_Word>(f.value.data()), uint32_t(f.value.size()));
        }
        if (r == nullptr) return false;
    }
    return true;
}

Bytes writeImage(DT_Node* root, uint32_t type, bool additional);

}  // namespace

Filter textFilter(uint32_t index, const std::string& text) { return Filter{2, index, Bytes(text.begin(), text.end())}; }

DT_Node* addFilterNode(DT_Node* parent, const std::vector<Filter>& filters) {
    DT_Node* node = DT_AddNode(parent, nullptr, qvsl::makeId(qvsl::kTypeNone, qvsl::kObjectFilterKind, 0), 0, 0);
    if (node != nullptr && !addFilters(node, filters)) {
        DT_RemoveNode(node, nullptr);
        return nullptr;
    }
    return node;
}

Bytes typeListImage(const std::vector<TypeEntry>& entries) {
    // An allocator that is already set stays, since memory it gave out must go back through its
    // own free function.
    if (SWAllocator == nullptr) SW_SetMemoryFunctions(std::malloc, std::free);
    DT_Node* root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(DT_TYPE_NONE, 0), 0, 0);
    if (root == nullptr) return {};
    bool ok = true;
    uint32_t index = 1;
    for (const TypeEntry& e : entries) {
        DT_Node* node = DT_AddNode(root, nullptr, qvsl::makeId(qvsl::kTypeU32, qvsl::kTypeEntry, index++), e.type, 4);
        // After a failure the loop runs on, but ok stays false and no image is written; root is
        // removed in either case.
        ok = ok && node != nullptr && addFilters(node, e.filters);
    }
    Bytes image = ok ? writeImage(root, qvsl::kTypeListType, false) : Bytes();
    DT_RemoveNode(root, nullptr);
    return image;
}

Bytes registryImage(uint32_t type, bool additional, const std::vector<RegistryEntry>& entries) {
    if (SWAllocator == nullptr) SW_SetMemoryFunctions(std::malloc, std::free);
    DT_Node* root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(DT_TYPE_NONE, 0), 0, 0);
    if (root == nullptr) return {};
    bool ok = true;
    uint32_t index = 1;
    for (const RegistryEntry& e : entries) {
        DT_Node* node = DT_AddNode(root, nullptr, qvsl::makeId(qvsl::kTypeBinary, 5, index++),
                                   reinterpret_cast<DT_Word>(e.value.data()), uint32_t(e.value.size()));
        ok = ok && node != nullptr;
        // A registryType of 0 writes no type property, as for the hashes in makeChain.
        if (node != nullptr && e.registryType != 0)
            ok = ok && DT_AddProp(node, nullptr, qvsl::kRegistryTypePropId, e.registryType, 4) != nullptr;
        ok = ok && node != nullptr && addFilters(node, e.filters);
    }
    Bytes image = ok ? writeImage(root, type, additional) : Bytes();
    DT_RemoveNode(root, nullptr);
    return image;
}

namespace {

Bytes writeImage(DT_Node* root, uint32_t type, bool additional) {
    bool ok = true;
    Bytes image = {'V', 'X', 'r', 'g'};
    // The low byte is 1, bits 8 to 30 hold the type and bit 31 the additional flag. Type 2 with
    // additional gives 0x80000201, stored as 01 02 00 80. The header goes into the image directly,
    // not through the chain.
    uint32_t word = 1u | (type & 0x7fffffu) << 8 | (additional ? 0x80000000u : 0u);
    for (int i = 0; i < 4; ++i) image.push_back(uint8_t(word >> (8 * i)));
    SW_Manager* manager = ok ? SW_CreateManager() : nullptr;
    ok = manager != nullptr && SW_RegisterEncrypterWriter(manager) && SW_RegisterCrcCheckerWriter(manager) &&
         SW_RegisterPackerWriter(manager);
    SW_Operation entry = nullptr;
    SW_Manager* chain = ok ? SW_OpenWriteChain(manager, toBytes, &entry) : nullptr;
    if (chain != nullptr) {
        Bytes work(DT_TRANSFER_BUFFER_SIZE);
        SW_Context context{chain, &image};
        DT_StreamOptions options{};
        options.version = 1;
        options.callback = entry;
        options.context = &context;
        uint32_t written = 0;
        int32_t count = 0;
        // The save feeds the tree to the chain through entry; the call with null data and length
        // -1 then ends the stream. Both must succeed, or the partial image is dropped.
        ok = DT_SaveToStream(root, nullptr, &options, work.data(), uint32_t(work.size()), &written) &&
             entry(nullptr, -1, &count, &context);
        SW_ReleaseManager(chain);
    } else {
        ok = false;
    }
    if (manager != nullptr) SW_ReleaseManager(manager);
    return ok ? image : Bytes();
}

}  // namespace

// The block is four marker bytes, kTextSize characters of encoded payload and two end bytes. Only
// the pointer of hash is passed on, so it must hold a full digest as objectHash returns it. d is
// wiped before the result is checked, so a failed signing clears it too.
Bytes signatureBlock(const std::string& key, const Bytes& hash) {
    gost::U256 d = privateKey(key);
    gost::U256 r, s;
    bool ok = gost::signNumbers(curve(), d, gost::digestNumber(hash.data()), nullptr, r, s);
    gost::secureClear(&d, sizeof d);
    if (!ok) return {};
    uint8_t payload[qvsl::kDecodedSize];
    payload[0] = qvsl::kBlockFormat;
    payload[1] = qvsl::kBlockSignatureLength;
    gost::encodeSignature(r, s, payload + 2);
    Bytes block(qvsl::kMarker, qvsl::kMarker + 4);
    char text[qvsl::kTextSize];
    encodeSignatureText(payload, sizeof payload, text, sizeof text);
    block.insert(block.end(), text, text + sizeof text);
    block.insert(block.end(), qvsl::kEndTag, qvsl::kEndTag + 2);
    return block;
}

Bytes signContent(const std::string& key, const Bytes& content, const std::vector<Bytes>& hashingProperties) {
    // With the block appended, such content would hold the marker twice.
    if (containsMarker(content)) return {};
    Bytes block = signatureBlock(key, objectHash(content, hashingProperties));
    if (block.empty()) return {};
    Bytes out = content;
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// An empty image is returned as it is; signing it would turn a failed build into a signed empty
// file.
Bytes signedRegistry(const std::string& key, uint32_t type, bool additional, const std::vector<RegistryEntry>& entries) {
    Bytes image = registryImage(type, additional, entries);
    return image.empty() ? image : signContent(key, image);
}

// Not signed itself: it carries the public key that verifies the first registry of makeChain.
Bytes rootKeyRegistry() { return registryImage(qvsl::kRootType, false, {{publicKey("root"), qvsl::kRootType}}); }

// Each registry lists the key that verifies the next: root signs the one with level1's key, level1
// the one with level2's, and level2 the list of hashes. additional affects only the last. A part
// that could not be built is left empty.
Chain makeChain(const std::vector<Bytes>& listedHashes, bool additional) {
    Chain chain;
    chain.root = signedRegistry("root", qvsl::kRootType, false, {{publicKey("level1"), qvsl::kKeyRegistryType}});
    chain.keys = signedRegistry("level1", qvsl::kKeyRegistryType, false, {{publicKey("level2"), kTestObjectType}});
    std::vector<RegistryEntry> hashes;
    for (const Bytes& h : listedHashes) hashes.push_back({h, 0});
    chain.typed = signedRegistry("level2", kTestObjectType, additional, hashes);
    return chain;
}

}  // namespace qvslkit
