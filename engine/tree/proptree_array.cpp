// Array records: storage growth, element insertion and copies out.
#include "tree/proptree_internal.h"

#include <cstring>

namespace dtree {

// Gate of the public calls and of both shared entry points. The test for a non-zero elementSize
// also protects the divisions by it in insertScalars, getArrayValue and DT_GetArrayItem.
bool usableArray(const DT_Record* record) {
    if (record == nullptr || !isArray(record->id)) return false;
    uint32_t type = typeOf(record->id);
    return type != DT_TYPE_NONE && elementSize(type) != 0 && arrayOf(record)->elementSize != 0;
}

namespace {

// Grows the storage by whole growth steps until `n` more elements fit. The
// new storage is filled before the old one is released, so a failed
// allocation leaves the array as it was.
bool reserve(DT_Record* record, uint32_t n, bool& noMemory) {
    DT_ArrayHeader* header = arrayOf(record);
    // Added in 64 bits, since count + n can pass the 32-bit range and a wrapped sum would look as
    // if it fitted.
    uint64_t need = static_cast<uint64_t>(header->count) + n;
    if (need <= header->capacity) return true;
    uint64_t step = header->growStep == 0 ? 1 : header->growStep;
    // Rounds the shortfall up to whole steps. With count 5, capacity 6, growStep 4 and n 4, need
    // is 9, the shortfall 3, steps (3 + 3) / 4 = 1, and the new capacity 10.
    uint64_t steps = (need - header->capacity + step - 1) / step;
    uint64_t capacity = header->capacity + steps * step;
    uint64_t bytes = capacity * header->elementSize;
    // A capacity that the header's 32-bit field or size_t cannot hold fails without setting
    // noMemory, which is kept for a failed allocation.
    if (capacity > UINT32_MAX || bytes > SIZE_MAX) return false;
    unsigned char* storage = static_cast<unsigned char*>(allocRaw(static_cast<size_t>(bytes)));
    if (storage == nullptr) {
        noMemory = true;
        return false;
    }
    size_t used = static_cast<size_t>(header->count) * header->elementSize;
    if (used != 0) std::memcpy(storage, header->data, used);
    // Only the part behind the copied elements is cleared; count stays as it is, because reserving
    // adds room and no elements.
    std::memset(storage + used, 0, static_cast<size_t>(bytes) - used);
    release(header->data);
    header->data = storage;
    header->capacity = static_cast<uint32_t>(capacity);
    return true;
}

unsigned char* elementAt(const DT_ArrayHeader* header, uint32_t index) {
    return static_cast<unsigned char*>(header->data) + static_cast<size_t>(index) * header->elementSize;
}

// Opens a gap of `n` elements at `index`; room must be reserved.
void openGap(DT_ArrayHeader* header, uint32_t index, uint32_t n) {
    // The ranges can overlap, hence memmove. With count 5, index 2 and n 1, elements 2 to 4 move
    // to 3 to 5. The header's count is left alone, so the caller must fill the gap and then raise
    // count itself.
    size_t tail = static_cast<size_t>(header->count - index) * header->elementSize;
    if (tail != 0) std::memmove(elementAt(header, index + n), elementAt(header, index), tail);
}

// Places one owned element (a text buffer or a binary pair) at `index`. The
// element is built before the storage grows; it is released again when the
// storage cannot grow.
template <typename T>
bool insertOwned(DT_Record* record, uint32_t index, const T& element, void* owned, bool& noMemory) {
    // Ownership of the element passes in here on every path: to the array on success, to release
    // on failure. The callers therefore just return 0 and must not release their copy again.
    if (!reserve(record, 1, noMemory)) {
        release(owned);
        return false;
    }
    DT_ArrayHeader* header = arrayOf(record);
    openGap(header, index, 1);
    store(elementAt(header, index), element);
    ++header->count;
    return true;
}

// A copy of `bytes` bytes of `data` with a terminator of `unitSize` zero bytes
// at its end, `total` bytes in all.
void* terminatedCopy(const void* data, size_t bytes, size_t total, size_t unitSize, bool& noMemory) {
    unsigned char* copy = static_cast<unsigned char*>(allocRaw(total));
    if (copy == nullptr) {
        noMemory = true;
        return nullptr;
    }
    std::memcpy(copy, data, bytes);
    // Serves both cases: with total equal to bytes it rewrites the terminator that was copied
    // along, and with total one unit larger it fills the unit behind the data.
    std::memset(copy + total - unitSize, 0, unitSize);
    return copy;
}

// Size 0 means the text is terminated and gets measured here. Otherwise a missing terminator is
// added: "abc" with size 3 stores 4 bytes, and with size 4 the terminator is already included, so
// it stores 4 as well. The result counts the stored bytes with the terminator, so even an empty
// string returns 1 and differs from the failure value 0.
uint32_t insertString(DT_Record* record, uint32_t index, const char* text, uint32_t size,
                      bool& noMemory) {
    size_t bytes = size;
    size_t total = size;
    if (size == 0) {
        bytes = std::strlen(text);
        total = bytes + 1;
    } else if (text[size - 1] != '\0') {
        total = bytes + 1;
    }
    if (total > UINT32_MAX) return 0;
    void* copy = terminatedCopy(text, bytes, total, 1, noMemory);
    if (copy == nullptr) return 0;
    if (!insertOwned(record, index, copy, copy, noMemory)) return 0;
    return static_cast<uint32_t>(total);
}

// Sizes count bytes; an odd last byte is not a whole unit and is dropped.
uint32_t insertWideString(DT_Record* record, uint32_t index, const uint16_t* text, uint32_t size,
                          bool& noMemory) {
    // Size 5 becomes 4 bytes, which grow to 6 if the second unit is not zero. Size 0 also gives 0
    // here but is told apart below, where it asks for measuring.
    size_t bytes = size & ~1u;
    size_t total = bytes;
    if (size == 0) {
        bytes = static_cast<size_t>(wideLength(text)) * 2;
        total = bytes + 2;
    } else if (bytes == 0) {
        // Reached with size 1 only: there is no whole unit to store, and the test below would read
        // in front of the text.
        return 0;
    } else if (load<uint16_t>(reinterpret_cast<const unsigned char*>(text) + bytes - 2) != 0) {
        total = bytes + 2;
    }
    if (total > UINT32_MAX) return 0;
    void* copy = terminatedCopy(text, bytes, total, 2, noMemory);
    if (copy == nullptr) return 0;
    if (!insertOwned(record, index, copy, copy, noMemory)) return 0;
    return static_cast<uint32_t>(total);
}

// Binary data has no terminator to measure by, so size 0 inserts nothing. The element is a length
// and pointer pair whose bytes belong to the array.
uint32_t insertBinary(DT_Record* record, uint32_t index, const void* data, uint32_t size,
                      bool& noMemory) {
    if (size == 0) return 0;
    void* copy = allocRaw(size);
    if (copy == nullptr) {
        noMemory = true;
        return 0;
    }
    std::memcpy(copy, data, size);
    if (!insertOwned(record, index, DT_Binary{size, copy}, copy, noMemory)) return 0;
    return size;
}

// Inserts as many whole elements as size holds in one go. With 4-byte elements and size 10, two
// are inserted, 8 is returned and the last 2 bytes are ignored. Scalars lie directly in the
// storage, so there is no separate buffer to own.
uint32_t insertScalars(DT_Record* record, uint32_t index, const void* data, uint32_t size,
                       bool& noMemory) {
    uint32_t width = arrayOf(record)->elementSize;
    uint32_t n = size / width;
    if (n == 0 || !reserve(record, n, noMemory)) return 0;
    DT_ArrayHeader* header = arrayOf(record);
    openGap(header, index, n);
    std::memcpy(elementAt(header, index), data, static_cast<size_t>(n) * width);
    header->count += n;
    return n * width;
}

// A null element counts as an empty string, so readers still produce its terminator.
uint32_t textLength(const char* text) {
    return text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text));
}

uint32_t wideUnits(const uint16_t* text) { return text == nullptr ? 0 : wideLength(text); }

// The count test matters because a null element arrives here with length 0, and memcpy does not
// allow null pointers even for zero bytes.
void copyBytes(void* to, const void* from, size_t count) {
    if (count != 0) std::memcpy(to, from, count);
}

// The elements of a string array one after another, each terminated; an
// element is started only while two bytes are free, and one that does not
// fit is cut and still terminated.
uint32_t copyStrings(const DT_ArrayHeader* header, unsigned char* out, uint32_t size) {
    // With "abc" and "de" and size 6, the first takes 4 bytes; 2 are left, so the second is cut to
    // "d" plus terminator and 6 is returned. The result is the number of bytes written, and at
    // never exceeds size, so size - at cannot wrap.
    uint32_t at = 0;
    for (uint32_t i = 0; i < header->count && size - at >= 2; ++i) {
        const char* text = load<const char*>(elementAt(header, i));
        uint32_t length = textLength(text);
        uint32_t room = size - at;
        uint32_t take = length + 1 <= room ? length : room - 1;
        copyBytes(out + at, text, take);
        out[at + take] = '\0';
        at += take + 1;
    }
    return at;
}

// The same in 16-bit units, keeping two spare bytes at the buffer's end: an
// element is started only while four bytes are free.
uint32_t copyWideStrings(const DT_ArrayHeader* header, unsigned char* out, uint32_t size) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < header->count && size - at >= 4; ++i) {
        const uint16_t* text = load<const uint16_t*>(elementAt(header, i));
        uint32_t bytes = wideUnits(text) * 2;
        // At least four bytes are free here, so room is 2 or more and room - 2 cannot wrap. For
        // "abc" and size 8, room is 6: "ab" and a terminator are written and 6 is returned.
        uint32_t room = (size - at - 2) & ~1u;
        uint32_t take = bytes + 2 <= room ? bytes : room - 2;
        copyBytes(out + at, text, take);
        std::memset(out + at + take, 0, 2);
        at += take + 2;
    }
    return at;
}

// Blocks are joined without lengths or separators, so the output alone does not show where one
// ends. The last block copied may be cut.
uint32_t copyBlocks(const DT_ArrayHeader* header, unsigned char* out, uint32_t size) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < header->count && at < size; ++i) {
        DT_Binary block = load<DT_Binary>(elementAt(header, i));
        uint32_t take = block.length < size - at ? block.length : size - at;
        copyBytes(out + at, block.data, take);
        at += take;
    }
    return at;
}

// Counts terminators as the copy functions write them. For wide strings an uncut copy needs two
// bytes more than this sum, because copyWideStrings holds back a spare unit.
uint64_t sumOfElements(const DT_ArrayHeader* header, Kind kind) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < header->count; ++i) {
        const unsigned char* element = elementAt(header, i);
        if (kind == Kind::String) total += textLength(load<const char*>(element)) + 1;
        else if (kind == Kind::WideString) total += 2ull * wideUnits(load<const uint16_t*>(element)) + 2;
        else total += load<DT_Binary>(element).length;
    }
    return total;
}

} // namespace

// Returns the number of bytes stored, or 0 if nothing was inserted; noMemory is set only when an
// allocation failed, so a caller can tell that from unusable input. Size 0 is meaningful for the
// two text kinds alone.
uint32_t insertArrayItem(DT_Record* record, uint32_t index, const void* data, uint32_t size,
                         bool& noMemory) {
    if (data == nullptr || !usableArray(record)) return 0;
    DT_ArrayHeader* header = arrayOf(record);
    // Any index past the end appends, which also keeps count - index in openGap from wrapping.
    if (index > header->count) index = header->count;
    switch (kindOf(typeOf(record->id))) {
    case Kind::String:
        return insertString(record, index, static_cast<const char*>(data), size, noMemory);
    case Kind::WideString:
        return insertWideString(record, index, static_cast<const uint16_t*>(data), size, noMemory);
    case Kind::Binary:
        return insertBinary(record, index, data, size, noMemory);
    default:
        if (size == 0) return 0;
        return insertScalars(record, index, data, size, noMemory);
    }
}

// A null buffer asks for the size of the whole value; otherwise the elements are copied in order
// and the bytes written are returned.
uint32_t getArrayValue(const DT_Record* record, void* buffer, uint32_t size) {
    if (!usableArray(record)) return 0;
    const DT_ArrayHeader* header = arrayOf(record);
    Kind kind = kindOf(typeOf(record->id));
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (kind == Kind::Scalar) {
        uint64_t total = static_cast<uint64_t>(header->count) * header->elementSize;
        if (buffer == nullptr) return static_cast<uint32_t>(total);
        // Keeps a scalar from being split: with 4-byte elements, a buffer of 10 bytes uses 8.
        uint32_t usable = size - size % header->elementSize;
        uint32_t take = total < usable ? static_cast<uint32_t>(total) : usable;
        copyBytes(out, header->data, take);
        return take;
    }
    if (buffer == nullptr) {
        uint64_t total = sumOfElements(header, kind);
        // A sum that does not fit the 32-bit result is reported as 0, the same as an empty or
        // unusable array.
        return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
    }
    if (kind == Kind::String) return copyStrings(header, out, size);
    if (kind == Kind::WideString) return copyWideStrings(header, out, size);
    return copyBlocks(header, out, size);
}

} // namespace dtree

using namespace dtree;

extern "C" {

uint32_t DT_GetArrayCount(const DT_Record* record) {
    return usableArray(record) ? arrayOf(record)->count : 0;
}

// Step 0 only queries. Larger values are capped at 0xFFFF to fit the 16-bit field, and the new
// step affects later growth, not the present capacity.
uint32_t DT_SetArrayGrowStep(DT_Record* record, uint32_t step) {
    if (!usableArray(record)) return 0;
    DT_ArrayHeader* header = arrayOf(record);
    uint32_t previous = header->growStep;
    if (step != 0) header->growStep = static_cast<uint16_t>(step > 0xFFFF ? 0xFFFF : step);
    return previous;
}

// Here n counts elements beyond the present ones, not a total: with count 3 and n 5 the capacity
// becomes at least 8. Enough existing room returns 1 without allocating.
int DT_ReserveArray(DT_Record* record, uint32_t n) {
    bool noMemory = false;
    return usableArray(record) && reserve(record, n, noMemory) ? 1 : 0;
}

uint32_t DT_InsertArrayItem(DT_Record* record, uint32_t index, const void* data, uint32_t size) {
    bool noMemory = false;
    return insertArrayItem(record, index, data, size, noMemory);
}

uint32_t DT_GetArrayItem(const DT_Record* record, uint32_t index, void* buffer, uint32_t size) {
    if (!usableArray(record)) return 0;
    const DT_ArrayHeader* header = arrayOf(record);
    if (index >= header->count) return 0;
    const unsigned char* element = elementAt(header, index);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    switch (kindOf(typeOf(record->id))) {
    case Kind::String: {
        const char* text = load<const char*>(element);
        // The terminator is part of the size, both when asked for with a null buffer and when
        // copied. "hello" needs 6; with size 4 the caller gets "hel" plus terminator and 4 back.
        uint32_t need = textLength(text) + 1;
        if (out == nullptr) return need;
        if (size == 0) return 0;
        if (size >= need) {
            copyBytes(out, text, need - 1);
            out[need - 1] = '\0';
            return need;
        }
        copyBytes(out, text, size - 1);
        out[size - 1] = '\0';
        return size;
    }
    case Kind::WideString: {
        const uint16_t* text = load<const uint16_t*>(element);
        uint32_t need = 2 * wideUnits(text) + 2;
        if (out == nullptr) return need;
        if (size < 2) return 0;
        // An odd size is rounded down to whole units. For "abc" need is 8, so size 7 takes 6
        // bytes: two units and the terminator.
        uint32_t take = size >= need ? need : (size & ~1u);
        copyBytes(out, text, take - 2);
        std::memset(out + take - 2, 0, 2);
        return take;
    }
    case Kind::Binary: {
        DT_Binary block = load<DT_Binary>(element);
        if (out == nullptr) return block.length;
        uint32_t take = block.length < size ? block.length : size;
        copyBytes(out, block.data, take);
        return take;
    }
    default: {
        // Scalars are read as a run from index to the end, not singly. With count 5, index 2 and
        // 4-byte elements, 12 bytes are available, and an 8-byte buffer receives elements 2 and 3.
        uint32_t available = (header->count - index) * header->elementSize;
        if (out == nullptr) return available;
        uint32_t n = size / header->elementSize;
        if (n == 0) return 0;
        uint32_t take = n < header->count - index ? n : header->count - index;
        copyBytes(out, element, static_cast<size_t>(take) * header->elementSize);
        return take * header->elementSize;
    }
    }
}

// Releases the buffers that text and binary elements own; scalars own none.
int DT_ClearArray(DT_Record* record) {
    if (!usableArray(record)) return 0;
    DT_ArrayHeader* header = arrayOf(record);
    Kind kind = kindOf(typeOf(record->id));
    for (uint32_t i = 0; i < header->count; ++i) {
        unsigned char* element = elementAt(header, i);
        if (kind == Kind::String || kind == Kind::WideString) release(load<void*>(element));
        else if (kind == Kind::Binary) release(load<DT_Binary>(element).data);
    }
    // Storage and capacity stay for reuse by later inserts. The old pointers remain in the slots,
    // but with count 0 the loops here no longer reach them, so they are not released twice.
    header->count = 0;
    return 1;
}

}
