// Identifiers, kinds and node helpers of the QVSL data model.
//
// Every node and property id holds the tree's value type (bits 24-29, bit 30
// for arrays), the kind (bits 16-23) and the index (bits 0-15).
#pragma once

#include <cstdint>
#include <cstring>

#include "qvsl.h"

namespace VXUPD {
namespace qvsl {

enum Kind : uint32_t {
    kList = 0,
    kFileObject = 10,
    kBufferedObject = 11,
    kHashObject = 12,
    kTypeEntry = 13,
    kFileRegistry = 14,
    kBufferRegistry = 15,
    kHash = 20,
    kLibraryRoot = 21,
    kBaseRegistry = 23,
    kKeyRegistry = 24,
    kGroup = 25,
    kTypeList = 26,
    kRegistryInfo = 30,
    kResult = 40,
    kRoutines = 50,
    kKit = 60,
    kIo = 70,
    kOrigin = 75,
    kFileRegistryAlt = 80,
    kBufferRegistryAlt = 81,
    kUserProperty = 90,
    kHashingProperty = 100,
    kCache = 110,
    kTypeScratch = 120,
};

constexpr uint32_t kTypeNone = 1;
constexpr uint32_t kTypeU32 = 9;
constexpr uint32_t kTypeText = 40;
constexpr uint32_t kTypeWideText = 41;
constexpr uint32_t kTypeBinary = 42;
constexpr uint32_t kArrayBit = 0x40000000u;

constexpr uint32_t makeId(uint32_t type, uint32_t kind, uint32_t index) {
    return (type & 0x3fu) << 24 | (kind & 0xffu) << 16 | (index & 0xffffu);
}
constexpr uint32_t idType(uint32_t id) { return (id >> 24) & 0x3fu; }
constexpr uint32_t idKind(uint32_t id) { return (id >> 16) & 0xffu; }
constexpr uint32_t idIndex(uint32_t id) { return id & 0xffffu; }
constexpr bool idIsArray(uint32_t id) { return (id & kArrayBit) != 0; }

constexpr uint32_t kResultId = makeId(kTypeU32, kResult, 1);
constexpr uint32_t kSizePropId = makeId(kTypeU32, kBufferedObject, 1);
constexpr uint32_t kCallbackPropId = makeId(kTypeBinary, kBufferedObject, 2);
constexpr uint32_t kContextPropId = makeId(kTypeBinary, kBufferedObject, 3);
constexpr uint32_t kMaxIndex = 0xfffeu;  // random indexes are 1 .. 65534

inline uint32_t nodeId(DT_Node* node) { return DT_GetNodeId(node, nullptr); }
inline uint32_t nodeKind(DT_Node* node) { return idKind(nodeId(node)); }
inline uint32_t nodeIndex(DT_Node* node) { return idIndex(nodeId(node)); }

bool hooksInstalled();

// The stored result of a node, success when none is stored.
uint32_t resultOf(DT_Node* node);
// Stores a result; false when memory runs out.
bool setResult(DT_Node* node, uint32_t code);
// Stores the code as the list's result (when there is a list) and returns it.
uint32_t listResult(DT_Node* list, uint32_t code);

// Objects and registries of a list, as the iteration sees them.
bool isListedObject(DT_Node* node);
// Objects that carry hashing properties: files, buffers, hashes.
bool isHashableObject(DT_Node* node);

// A random index (1 .. 65534) that no sibling object under parent carries
// (kinds of objects and registries), or that no property of node of the
// given kind carries. 0 when none can be found.
uint32_t freshObjectIndex(DT_Node* parent);
uint32_t freshChildIndex(DT_Node* parent, uint32_t kind);
uint32_t freshPropertyIndex(DT_Node* node, uint32_t kind);

// Appends a made node as the parent's last child even when a sibling has the
// same identifier (objects added twice under one identifier are both kept).
void appendChild(DT_Node* parent, DT_Node* child);

// Pointers kept as binary values of pointer size.
bool addPointerProp(DT_Node* node, uint32_t id, const void* pointer);
void* pointerProp(DT_Node* node, uint32_t id);
void* pointerValue(DT_Node* node);

}  // namespace qvsl
}  // namespace VXUPD
