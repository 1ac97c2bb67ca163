// Layout helpers shared by the property tree's sources. Values are read and
// written with memcpy: a record's value may sit at any 4-byte boundary.
#ifndef LYR_TREE_PROPTREE_INTERNAL_H
#define LYR_TREE_PROPTREE_INTERNAL_H

#include "tree/proptree.h"

#include <cstdint>
#include <cstring>

namespace dtree {

enum class Kind { None, Scalar, String, WideString, Binary, NoValue };

inline uint32_t typeOf(uint32_t id) { return (id >> DT_TYPE_SHIFT) & DT_TYPE_MASK; }
inline bool isArray(uint32_t id) { return (id & DT_ARRAY_FLAG) != 0; }
inline bool sameId(uint32_t a, uint32_t b) { return ((a ^ b) & DT_ID_MASK) == 0; }

// Bytes of a scalar value (types 2 to 17), 0 for every other type.
uint32_t scalarSize(uint32_t type);
Kind kindOf(uint32_t type);
// Bytes of one array element, 0 for the types that allow no array.
uint32_t elementSize(uint32_t type);

inline unsigned char* valueOf(DT_Record* record) {
    return reinterpret_cast<unsigned char*>(record) + sizeof(uint32_t);
}
inline const unsigned char* valueOf(const DT_Record* record) {
    return reinterpret_cast<const unsigned char*>(record) + sizeof(uint32_t);
}
// The link in front of a record: a property's next field, or a node's
// first-property field for its own record.
inline DT_Property** nextField(DT_Record* record) {
    return reinterpret_cast<DT_Property**>(record) - 1;
}

inline DT_ArrayHeader* arrayOf(DT_Record* record) {
    return reinterpret_cast<DT_ArrayHeader*>(valueOf(record));
}
inline const DT_ArrayHeader* arrayOf(const DT_Record* record) {
    return reinterpret_cast<const DT_ArrayHeader*>(valueOf(record));
}

template <typename T> T load(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <typename T> void store(void* at, T value) { std::memcpy(at, &value, sizeof value); }

// Allocation through the tree's value hooks; null when none is installed or
// the hook fails. Release ignores null.
void* allocZeroed(size_t size);
void* allocRaw(size_t size);
void release(void* block);

uint32_t wideLength(const uint16_t* text);

// Forms of the public calls that also tell a failed allocation apart from a
// value that was refused, so that the callers can undo their work.
uint32_t initRecord(DT_Record* record, uint32_t id, DT_Word value, uint32_t size, bool& noMemory);
uint32_t setValue(DT_Record* record, DT_Word value, uint32_t size, bool& noMemory);
uint32_t insertArrayItem(DT_Record* record, uint32_t index, const void* data, uint32_t size,
                         bool& noMemory);
// Whole-array copy of DT_GetPropValue.
uint32_t getArrayValue(const DT_Record* record, void* buffer, uint32_t size);
// True for an array record that can hold elements.
bool usableArray(const DT_Record* record);

} // namespace dtree

#endif
