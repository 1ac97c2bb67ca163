// Records and their values: layout by type, storing and copying out.
#include "tree/proptree_hooks.h"
#include "tree/proptree_internal.h"

#include <cstring>

namespace dtree {

// Doubles as the test for being a scalar: kindOf takes any type with a nonzero width as one. Type
// 5 gives 4 bytes, type 13 gives 16.
uint32_t scalarSize(uint32_t type) {
    switch (type) {
    case 2: case 6: case 7:
        return 1;
    case 3: case 4: case 8:
        return 2;
    case 5: case 9: case 10: case 14: case 15:
        return 4;
    case 11: case 12: case 16: case 17:
        return 8;
    case 13:
        return 16;
    default:
        return 0;
    }
}

// The kind decides ownership: texts and binaries hold a pointer to a block the record must
// release, while scalars sit in the record itself. Types that match nothing end up as NoValue and
// take no room.
Kind kindOf(uint32_t type) {
    if (type == DT_TYPE_NONE) return Kind::None;
    if (scalarSize(type) != 0) return Kind::Scalar;
    if (type == DT_TYPE_STRING) return Kind::String;
    if (type == DT_TYPE_WSTRING) return Kind::WideString;
    if (type == DT_TYPE_BINARY) return Kind::Binary;
    return Kind::NoValue;
}

// Bytes one array item takes; a text counts as one pointer whatever its length.
uint32_t elementSize(uint32_t type) {
    switch (kindOf(type)) {
    case Kind::Scalar: return scalarSize(type);
    case Kind::String:
    case Kind::WideString: return sizeof(void*);
    case Kind::Binary: return sizeof(DT_Binary);
    default: return 0;
    }
}

// Null can also mean that no allocator is installed or that the size was 0. setText and setBinary
// report every null from here as out of memory, so they must not ask for 0 bytes.
void* allocRaw(size_t size) {
    if (allocator == nullptr || size == 0) return nullptr;
    return allocator(size);
}

void* allocZeroed(size_t size) {
    void* block = allocRaw(size);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void release(void* block) {
    if (block != nullptr && liberator != nullptr) liberator(block);
}

// Counts 16-bit units without the terminator; callers add 1 to get a stored size.
uint32_t wideLength(const uint16_t* text) {
    uint32_t units = 0;
    while (load<uint16_t>(text + units) != 0) ++units;
    return units;
}

namespace {

// Room a scalar takes in a record: the 1-byte types keep 2 bytes.
uint32_t scalarSlot(uint32_t type) {
    uint32_t size = scalarSize(type);
    return size == 1 ? 2 : size;
}

// For widths up to 4 the word holds the value itself; for 8 and 16 it is the address of the value.
// A size of 0 means the type's own width, and a refused size returns 0 with the record unchanged.
uint32_t setScalar(DT_Record* record, uint32_t type, DT_Word value, uint32_t size) {
    unsigned char* slot = valueOf(record);
    uint32_t width = scalarSize(type);
    switch (width) {
    case 1:
        if (size > 1) return 0;
        slot[0] = static_cast<unsigned char>(value);
        return 1;
    case 2:
        if (size != 0 && size != 2) return 0;
        store<uint16_t>(slot, static_cast<uint16_t>(value));
        return 2;
    case 4:
        if (size != 0 && size != 4) return 0;
        store<uint32_t>(slot, static_cast<uint32_t>(value));
        return 4;
    default:
        // A zero word cannot be an address to copy from, so it stands for a value of all zero
        // bytes. The size is not looked at in this case.
        if (value == 0) {
            std::memset(slot, 0, width);
            return width;
        }
        if (size != 0 && size != width) return 0;
        std::memcpy(slot, reinterpret_cast<const void*>(value), width);
        return width;
    }
}

// Stores a terminated text of `units` units (terminator included) of
// `unitSize` bytes; reuses the buffer when the stored text has the same
// length, else replaces it, allocating before releasing so that a failed
// allocation keeps the old value.
uint32_t setText(DT_Record* record, const void* text, uint32_t units, uint32_t unitSize,
                 uint32_t storedUnits, bool& noMemory) {
    unsigned char* slot = valueOf(record);
    void* current = load<void*>(slot);
    void* target = current;
    if (current == nullptr || storedUnits != units) {
        // Keeps the byte count within 32 bits: with 2-byte units, more than 2147483647 units are
        // refused and the old value stays.
        if (units > UINT32_MAX / unitSize) return 0;
        target = allocRaw(static_cast<size_t>(units) * unitSize);
        if (target == nullptr) {
            noMemory = true;
            return 0;
        }
    }
    // The text may lie in the record's own buffer, hence memmove. The terminator is written
    // separately, so a size can cut a longer text: "abcd" with size 3 is stored as "ab". units
    // must be at least 1, which both callers ensure by measuring the text when the size is 0.
    std::memmove(target, text, static_cast<size_t>(units - 1) * unitSize);
    std::memset(static_cast<unsigned char*>(target) + static_cast<size_t>(units - 1) * unitSize, 0,
                unitSize);
    // The old block goes only after the copy, since the text may have come from it.
    if (target != current) {
        release(current);
        store<void*>(slot, target);
    }
    return units;
}

uint32_t setString(DT_Record* record, DT_Word value, uint32_t size, bool& noMemory) {
    unsigned char* slot = valueOf(record);
    const char* text = reinterpret_cast<const char*>(value);
    // Null clears the value; the slot is emptied so that no later call releases the same block
    // again.
    if (text == nullptr) {
        release(load<void*>(slot));
        store<void*>(slot, nullptr);
        return 0;
    }
    // The size includes the terminator, so "abc" measures as 4.
    if (size == 0) {
        size_t length = std::strlen(text);
        if (length >= UINT32_MAX) return 0;
        size = static_cast<uint32_t>(length + 1);
    }
    // The stored length is measured, not remembered. After a text with an inner zero the buffer is
    // longer than this, never shorter, so a text of equal length fits.
    const char* stored = load<const char*>(slot);
    uint32_t storedSize = stored == nullptr ? 0 : static_cast<uint32_t>(std::strlen(stored) + 1);
    return setText(record, text, size, 1, storedSize, noMemory);
}

// Works like setString, but size and result count 16-bit units: storing "ab" with size 0 returns
// 3, while DT_GetPropValue then reports 6 bytes.
uint32_t setWideString(DT_Record* record, DT_Word value, uint32_t size, bool& noMemory) {
    unsigned char* slot = valueOf(record);
    const uint16_t* text = reinterpret_cast<const uint16_t*>(value);
    if (text == nullptr) {
        release(load<void*>(slot));
        store<void*>(slot, nullptr);
        return 0;
    }
    if (size == 0) {
        uint32_t units = wideLength(text);
        if (units >= UINT32_MAX) return 0;
        size = units + 1;
    }
    const uint16_t* stored = load<const uint16_t*>(slot);
    uint32_t storedSize = stored == nullptr ? 0 : wideLength(stored) + 1;
    return setText(record, text, size, 2, storedSize, noMemory);
}

uint32_t setBinary(DT_Record* record, DT_Word value, uint32_t size, bool& noMemory) {
    DT_Binary* binary = reinterpret_cast<DT_Binary*>(valueOf(record));
    const void* data = reinterpret_cast<const void*>(value);
    // Clearing resets both fields, so a stored binary has either a block and a nonzero length or
    // neither.
    if (data == nullptr || size == 0) {
        release(binary->data);
        binary->data = nullptr;
        binary->length = 0;
        return size;
    }
    void* target = binary->data;
    if (target == nullptr || binary->length != size) {
        target = allocRaw(size);
        if (target == nullptr) {
            noMemory = true;
            return 0;
        }
    }
    std::memmove(target, data, size);
    // The length changes only along with the block, because a block is reused just when the
    // lengths are equal.
    if (target != binary->data) {
        release(binary->data);
        binary->data = target;
        binary->length = size;
    }
    return size;
}

// Copies a terminated text out: whole when it fits, else cut to the buffer
// (whole units only) and terminated. Sizes and results are in bytes.
uint32_t copyText(const void* text, uint32_t need, uint32_t unitSize, void* buffer, uint32_t size) {
    if (buffer == nullptr) return need;
    if (size >= need) {
        std::memcpy(buffer, text, need);
        return need;
    }
    // Half a unit is no use: with 2-byte units, size 5 becomes 4, one unit and the terminator.
    // With 1-byte units, "hello" in 4 bytes comes out as "hel" and returns 4.
    size -= size % unitSize;
    if (size == 0) return 0;
    std::memcpy(buffer, text, size - unitSize);
    std::memset(static_cast<unsigned char*>(buffer) + size - unitSize, 0, unitSize);
    return size;
}

} // namespace

// Expects a record already set up by initRecord, because the text and binary setters read the old
// pointer and release it. Those setters only raise noMemory, so the caller starts it at false; it
// tells a failed allocation from the other reasons for a 0.
uint32_t setValue(DT_Record* record, DT_Word value, uint32_t size, bool& noMemory) {
    if (record == nullptr) return 0;
    if (isArray(record->id)) {
        // On an array, a value with a size goes in as one more item; without either, the array is
        // cleared.
        if (value != 0 && size != 0)
            return insertArrayItem(record, UINT32_MAX, reinterpret_cast<const void*>(value), size,
                                   noMemory);
        return static_cast<uint32_t>(DT_ClearArray(record));
    }
    uint32_t type = typeOf(record->id);
    switch (kindOf(type)) {
    case Kind::Scalar: return setScalar(record, type, value, size);
    case Kind::String: return setString(record, value, size, noMemory);
    case Kind::WideString: return setWideString(record, value, size, noMemory);
    case Kind::Binary: return setBinary(record, value, size, noMemory);
    default: return 0;
    }
}

uint32_t initRecord(DT_Record* record, uint32_t id, DT_Word value, uint32_t size, bool& noMemory) {
    if (record == nullptr) return 0;
    // The id must be stored first: DT_InitArray and setValue read the type from the record.
    record->id = id & DT_ID_MASK;
    if (isArray(id)) {
        DT_InitArray(record);
        if (value != 0 && size != 0)
            return insertArrayItem(record, UINT32_MAX, reinterpret_cast<const void*>(value), size,
                                   noMemory);
        // An array without a first item also returns 0, so 0 alone does not mean failure.
        return 0;
    }
    switch (kindOf(typeOf(id))) {
    case Kind::String:
    case Kind::WideString:
        // The memory may hold anything, and setValue would take a leftover pointer for an old text
        // and release it.
        store<void*>(valueOf(record), nullptr);
        break;
    case Kind::Binary:
        store(valueOf(record), DT_Binary{0, nullptr});
        break;
    case Kind::NoValue:
        if (typeOf(id) >= 43) return 0;
        break;
    default:
        break;
    }
    return setValue(record, value, size, noMemory);
}

} // namespace dtree

using namespace dtree;

extern "C" {

// Adds the value's room to a 4-byte id, with no padding: type 2 gives 6, type 5 gives 8, type 13
// gives 20. An array counts its header only, since the items live in a separate block.
uint32_t DT_RecordSize(uint32_t id) {
    uint32_t size = sizeof(uint32_t);
    if (isArray(id)) return size + sizeof(DT_ArrayHeader);
    uint32_t type = typeOf(id);
    switch (kindOf(type)) {
    case Kind::Scalar: return size + scalarSlot(type);
    case Kind::String:
    case Kind::WideString: return size + sizeof(void*);
    case Kind::Binary: return size + sizeof(DT_Binary);
    default: return size;
    }
}

uint32_t DT_InitRecord(DT_Record* record, uint32_t id, DT_Word value, uint32_t size) {
    bool noMemory = false;
    return initRecord(record, id, value, size, noMemory);
}

// Overwrites the header without releasing items, so it is for new or freed records whose id is
// already set.
int DT_InitArray(DT_Record* record) {
    if (record == nullptr) return 0;
    DT_ArrayHeader header{};
    header.growStep = 1;
    header.elementSize = static_cast<uint16_t>(elementSize(typeOf(record->id)));
    *arrayOf(record) = header;
    return 1;
}

uint32_t DT_GetPropId(const DT_Record* record) {
    return record == nullptr ? DT_ID_OWN : (record->id & DT_ID_MASK);
}

uint32_t DT_GetPropType(const DT_Record* record) {
    return record == nullptr ? DT_ID_OWN : typeOf(record->id);
}

// Gives the place inside the record, not a copy. For a text that place holds the pointer to the
// text, not the characters.
void* DT_GetPropData(DT_Record* record) {
    if (record == nullptr) return nullptr;
    uint32_t type = typeOf(record->id);
    // A non-null marker for a record without a value; it must not be dereferenced.
    if (type == DT_TYPE_NONE) return reinterpret_cast<void*>(1);
    if ((type >= 2 && type <= 17) || (type >= 40 && type <= 42)) return valueOf(record);
    return nullptr;
}

uint32_t DT_SetPropValue(DT_Record* record, DT_Word value, uint32_t size) {
    bool noMemory = false;
    return setValue(record, value, size, noMemory);
}

// Sizes and results are in bytes, and a null buffer asks for the size needed. An unset text
// returns 0, whereas an empty narrow text returns 1 for its terminator.
uint32_t DT_GetPropValue(const DT_Record* record, void* buffer, uint32_t size) {
    if (record == nullptr) return 0;
    if (isArray(record->id)) return getArrayValue(record, buffer, size);
    uint32_t type = typeOf(record->id);
    const unsigned char* slot = valueOf(record);
    switch (kindOf(type)) {
    case Kind::Scalar: {
        uint32_t width = scalarSize(type);
        if (buffer == nullptr) return width;
        // A scalar is never cut, unlike texts and binaries.
        if (size < width) return 0;
        std::memcpy(buffer, slot, width);
        return width;
    }
    case Kind::String: {
        const char* text = load<const char*>(slot);
        if (text == nullptr) {
            if (buffer != nullptr && size != 0) *static_cast<char*>(buffer) = '\0';
            return 0;
        }
        size_t need = std::strlen(text) + 1;
        if (need > UINT32_MAX) return 0;
        return copyText(text, static_cast<uint32_t>(need), 1, buffer, size);
    }
    case Kind::WideString: {
        const uint16_t* text = load<const uint16_t*>(slot);
        if (text == nullptr) {
            if (buffer != nullptr && size >= 2) std::memset(buffer, 0, 2);
            return 0;
        }
        uint32_t units = wideLength(text);
        // Keeps 2 * units + 2 within 32 bits; 2147483647 units would wrap to 0.
        if (units >= UINT32_MAX / 2) return 0;
        return copyText(text, 2 * units + 2, 2, buffer, size);
    }
    case Kind::Binary: {
        DT_Binary binary = load<DT_Binary>(slot);
        if (binary.data == nullptr) return 0;
        if (buffer == nullptr) return binary.length;
        // A binary is cut without any mark: 10 bytes read into a buffer of 4 return 4.
        uint32_t count = binary.length < size ? binary.length : size;
        if (count != 0) std::memcpy(buffer, binary.data, count);
        return count;
    }
    default:
        return 0;
    }
}

// Releases what the record owns but not the record, whose id stays, so a value can be set again
// afterwards.
int DT_FreeValue(DT_Record* record) {
    if (record == nullptr) return 0;
    if (isArray(record->id)) {
        DT_ArrayHeader* header = arrayOf(record);
        // The items are cleared while the header still points to them, then their block is
        // released. The element size and grow step are left for refilling.
        DT_ClearArray(record);
        release(header->data);
        header->data = nullptr;
        header->capacity = 0;
        header->count = 0;
        return 1;
    }
    switch (kindOf(typeOf(record->id))) {
    case Kind::String:
    case Kind::WideString:
        release(load<void*>(valueOf(record)));
        store<void*>(valueOf(record), nullptr);
        break;
    case Kind::Binary: {
        DT_Binary* binary = reinterpret_cast<DT_Binary*>(valueOf(record));
        release(binary->data);
        binary->data = nullptr;
        binary->length = 0;
        break;
    }
    default:
        break;
    }
    return 1;
}

}
