// Hashing, inside signatures, key collections and registry images: the
// operations behind the registry set and the object check.
#pragma once

#include <cstdint>
#include <vector>

#include "gost3411.h"
#include "qvsl.h"

namespace VXUPD {
namespace qvsl {

constexpr uint32_t kRootType = 0x7ffffc;
constexpr uint32_t kKeyRegistryType = 0x7ffffa;
constexpr uint32_t kTypeListType = 0x7ffff7;

constexpr uint32_t kRegistryTypePropId = 0x091e0001u;  // type 9, kind 30, index 1
constexpr uint32_t kAdditionalMarkerId = 0x011e0002u;  // type 1, kind 30, index 2
constexpr uint32_t kObjectHashId = 0x2a140001u;        // type 42, kind 20, index 1
constexpr uint32_t kRegistryHashId = 0x2a140000u;      // type 42, kind 20, index 0
constexpr uint32_t kHashArrayId = 0x6a140000u;         // array of 42, kind 20, index 0
constexpr uint32_t kCachedHashId = 0x2a6e0001u;        // type 42, kind 110, index 1
constexpr uint32_t kCachedBlockId = 0x2a6e0002u;       // type 42, kind 110, index 2
// An object's own filter node: its child of kind 9, index 0 (any value type).
constexpr uint32_t kObjectFilterKind = 9;

// Object property 5: bytes covered by the inside signature (those before
// its marker), set when a block was found.
constexpr uint32_t kPropSignedLength = 5;

uint32_t userPropId(uint32_t n);
// Object property n (kind 90): a copy of the bytes, replacing an old value.
bool setUserProperty(DT_Node* object, uint32_t n, const void* data, uint32_t size);
bool setUserNumber(DT_Node* object, uint32_t n, uint32_t value);

// An object hash computed from pieces of content: the content hash, then
// the object's hashing properties folded in.
class ObjectHasher {
public:
    explicit ObjectHasher(DT_Node* library);
    void update(const uint8_t* data, size_t size) { hash_.update(data, size); }
    void finish(DT_Node* object, uint8_t hash[32]);

private:
    DT_Node* library_;
    gost::Hash3411 hash_;
};

// Content hash with the hashing properties folded in; cached on the object.
uint32_t objectHash(DT_Node* library, DT_Node* object, uint8_t hash[32]);
// The inside-signature check of an object with a key collection; the
// outcome is stored as the object's result and returned. With contentHash,
// the content is read afresh and its object hash, from the very bytes whose
// signature was checked, is handed back there.
uint32_t insideSignatureCheck(DT_Node* library, DT_Node* object, DT_Node* keys, uint8_t* contentHash = nullptr);

// The bytes before the first whole inside-signature block of a content
// (all of them when it has none), found without hashing.
uint32_t signedLength(DT_Node* library, DT_Node* object, uint32_t& length);

// A free key collection: its first child the service-routine node.
DT_Node* newKeyCollection();
// Copies the entries of the tree of registry type `type` (0: all) that match
// the filter list under `out`; true when any was copied.
bool collectEntries(DT_Node* filters, uint32_t type, DT_Node* tree, DT_Node* out);
bool entryMatches(DT_Node* filters, DT_Node* entry);

// Registry images. The tree is handed back through *tree (a free root).
uint32_t readRegistryHeader(const uint8_t* data, uint32_t size, uint32_t expectedType, uint32_t* type,
                            bool* additional);
uint32_t readRegistry(DT_Node* library, DT_Node* registry, uint32_t expectedType, DT_Node** tree);
uint32_t registryType(DT_Node* registry);

// The root key registry (a registry image): set by the host, else the
// built-in default, which holds no key.
bool rootKeyImage(std::vector<uint8_t>& image);

}  // namespace qvsl
}  // namespace VXUPD

extern "C" {
// Sets the registry image that holds the root keys (entries of type
// 0x7ffffc); copied. A null image restores the built-in default, which
// holds no key.
uint32_t QVSL_SetRootKeyRegistry(const void* image, uint32_t size);
// The same from a file, read again each time the root keys are needed; a
// null path restores the built-in default. A file that cannot be read
// gives no key.
uint32_t QVSL_SetRootKeyFile(const char* path);
}
