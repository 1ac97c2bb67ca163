/*
 * Node and property helpers over the DT tree, shared by the code that builds parameter lists and
 * the code that loads registries. A node's result, its data pointer and its callback settings are
 * records of the tree itself, so these functions keep no state of their own apart from one index
 * generator for the process. New identifiers come from random draws that are repeated until a walk
 * over the siblings or properties finds no clash. Callers must treat an index of 0 as failure, and
 * must store a result explicitly when a missing one should not read as success.
 */
#include "qvsl_model.h"

#include <chrono>
#include <mutex>

namespace VXUPD {
namespace qvsl {

namespace {

// The library's own index generator. Callers' use of the C library's rand
// stays undisturbed: nothing here seeds or draws from it.
struct IndexGenerator {
    // Held for the whole of next(), so that two threads neither seed twice nor draw from a
    // half-updated state.
    std::mutex lock;
    // 0 means not seeded yet. Xorshift maps no non-zero state to 0, so seeding happens once.
    uint32_t state = 0;

    uint32_t next(const void* seedAddress) {
        std::lock_guard<std::mutex> guard(lock);
        if (state == 0) {
            uint64_t seed = uint64_t(reinterpret_cast<uintptr_t>(seedAddress)) ^
                            uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
            // The upper half is folded in so that high address bits count too, and the lowest bit
            // is forced on because a zero state would stay zero through all the shifts.
            state = uint32_t(seed ^ (seed >> 32)) | 1u;
        }
        // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

IndexGenerator& generator() {
    static IndexGenerator g;
    return g;
}

// Maps any 32-bit draw to 1 .. 65534: a draw of 65534 leaves remainder 0 and gives 1, a draw of
// 65533 gives 65534. Index 0 is never drawn, which keeps it free as the failure value.
uint32_t drawIndex(const void* seedAddress) { return 1 + generator().next(seedAddress) % kMaxIndex; }

template <typename Taken> uint32_t freshIndex(const void* seedAddress, Taken taken) {
    // The bound on attempts ends the search when every index is taken; without it a full parent
    // would loop forever. Each attempt runs the caller's walk once.
    for (int attempt = 0; attempt < 200000; ++attempt) {
        uint32_t index = drawIndex(seedAddress);
        if (!taken(index)) return index;
    }
    return 0;
}

}  // namespace

bool hooksInstalled() { return QVSLAllocator != nullptr && QVSLLiberator != nullptr; }

// A missing record and one that does not read as four bytes both come out as success, so an object
// still to be checked needs QVSL_NOT_CHECKED_YET stored on it.
uint32_t resultOf(DT_Node* node) {
    if (node == nullptr) return QVSL_SUCCESS;
    DT_Record* record = DT_GetProp(node, nullptr, kResultId);
    if (record == nullptr) return QVSL_SUCCESS;
    uint32_t code = QVSL_SUCCESS;
    if (DT_GetPropValue(record, &code, sizeof code) != sizeof code) return QVSL_SUCCESS;
    return code;
}

bool setResult(DT_Node* node, uint32_t code) {
    if (node == nullptr) return false;
    DT_Record* record = DT_GetProp(node, nullptr, kResultId);
    // An existing record is overwritten in place, so a node keeps a single result however often it
    // is set.
    if (record != nullptr) return DT_SetPropValue(record, code, sizeof code) == sizeof code;
    return DT_AddProp(node, nullptr, kResultId, code, sizeof code) != nullptr;
}

uint32_t listResult(DT_Node* list, uint32_t code) {
    if (list != nullptr) setResult(list, code);
    return code;
}

bool isListedObject(DT_Node* node) {
    uint32_t id = nodeId(node);
    if (idIsArray(id)) return false;
    // Kind and value type must both fit: a file kind may hold text, wide text or binary, while the
    // buffer and hash kinds hold binary only. Children of other shapes are passed over by the list
    // walks.
    switch (idKind(id)) {
    case kTypeEntry:
        return idType(id) == kTypeU32;
    case kFileObject:
    case kFileRegistry:
    case kFileRegistryAlt:
        return idType(id) == kTypeText || idType(id) == kTypeWideText || idType(id) == kTypeBinary;
    case kBufferedObject:
    case kHashObject:
    case kBufferRegistry:
    case kBufferRegistryAlt:
        return idType(id) == kTypeBinary;
    default:
        return false;
    }
}

bool isHashableObject(DT_Node* node) {
    uint32_t kind = nodeKind(node);
    // The range test relies on the file, buffer and hash kinds being the consecutive values 10, 11
    // and 12.
    return isListedObject(node) && kind >= kFileObject && kind <= kHashObject;
}

uint32_t freshObjectIndex(DT_Node* parent) {
    return freshIndex(parent, [parent](uint32_t index) {
        // Compares the index over all listed kinds, since lookups by identifier do not look at the
        // kind.
        for (DT_Node* c = DT_GetFirstChild(parent, nullptr, 0); c != nullptr; c = DT_GetNextSibling(c, nullptr))
            if (isListedObject(c) && nodeIndex(c) == index) return true;
        return false;
    });
}

uint32_t freshChildIndex(DT_Node* parent, uint32_t kind) {
    return freshIndex(parent, [parent, kind](uint32_t index) {
        for (DT_Node* c = DT_GetFirstChild(parent, nullptr, 0); c != nullptr; c = DT_GetNextSibling(c, nullptr))
            if (nodeKind(c) == kind && nodeIndex(c) == index) return true;
        return false;
    });
}

uint32_t freshPropertyIndex(DT_Node* node, uint32_t kind) {
    return freshIndex(node, [node, kind](uint32_t index) {
        // Starts after the node's own record, which carries the node's identifier and not a
        // property.
        for (DT_Record* r = DT_GetNextProp(DT_GetNodeRecord(node, nullptr)); r != nullptr; r = DT_GetNextProp(r)) {
            uint32_t id = DT_GetPropId(r);
            if (idKind(id) == kind && idIndex(id) == index) return true;
        }
        return false;
    });
}

void appendChild(DT_Node* parent, DT_Node* child) { DT_LinkChild(parent, child); }

bool addPointerProp(DT_Node* node, uint32_t id, const void* pointer) {
    // Passes the address of the local, so the bytes stored are the pointer itself and not what it
    // points to. The memory behind it stays the caller's and must outlive its use through the
    // node.
    return DT_AddProp(node, nullptr, id, reinterpret_cast<DT_Word>(&pointer), sizeof pointer) != nullptr;
}

namespace {
void* pointerIn(DT_Record* record) {
    void* pointer = nullptr;
    // The size is asked for first, so a value of another length is never read as a pointer. A null
    // result can mean a missing record or a stored null.
    if (record == nullptr || DT_GetPropValue(record, nullptr, 0) != sizeof pointer) return nullptr;
    DT_GetPropValue(record, &pointer, sizeof pointer);
    return pointer;
}
}  // namespace

void* pointerProp(DT_Node* node, uint32_t id) { return pointerIn(DT_GetProp(node, nullptr, id)); }

void* pointerValue(DT_Node* node) { return pointerIn(DT_GetNodeRecord(node, nullptr)); }

}  // namespace qvsl
}  // namespace VXUPD
