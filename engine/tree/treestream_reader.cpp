// Reading a tree stream. Everything read is checked before it is used: the
// check value of every block, the flags, the types, the ids, the lengths and
// the nesting depth. A failure releases what was built.
#include "tree/proptree_hooks.h"
#include "tree/proptree_internal.h"
#include "tree/treestream_internal.h"

#include <cstring>

using namespace dtstream;
using dtree::Kind;

namespace {

bool refill(DT_StreamReader& r) {
    if (r.callback == nullptr) return false;
    int32_t count = 0;
    if (!r.callback(r.buffer, static_cast<int32_t>(r.capacity), &count, r.context)) return false;
    if (count <= 0 || static_cast<uint32_t>(count) > r.capacity) return false;
    r.available = static_cast<uint32_t>(count);
    r.position = 0;
    r.refilled = 1;
    return true;
}

// Raw bytes of the stream, check values included.
bool fetch(DT_StreamReader& r, uint8_t* out, uint32_t n) {
    while (n != 0) {
        if (r.position >= r.available && !refill(r)) return false;
        uint32_t take = n < r.available - r.position ? n : r.available - r.position;
        std::memcpy(out, r.buffer + r.position, take);
        r.position += take;
        r.total += take;
        out += take;
        n -= take;
    }
    return true;
}

bool verifyCheck(DT_StreamReader& r) {
    uint8_t value[4];
    if (!fetch(r, value, sizeof value)) return false;
    bool match = readU32(value) == r.check;
    r.check = kCheckPreset;
    r.sinceCheck = 0;
    return match;
}

// Stream bytes with the check values cut out and verified as each block ends.
bool take(DT_StreamReader& r, uint8_t* out, uint32_t n) {
    bool checking = r.blockSize != 0 && r.allowSplit;
    while (n != 0) {
        uint32_t part = n;
        if (checking && part > r.blockSize - r.sinceCheck) part = r.blockSize - r.sinceCheck;
        if (!fetch(r, out, part)) return false;
        if (checking) {
            updateCheck(r.check, out, part);
            r.sinceCheck += part;
            if (r.sinceCheck == r.blockSize && !verifyCheck(r)) return false;
        }
        out += part;
        n -= part;
    }
    return true;
}

bool peek(DT_StreamReader& r, uint8_t& byte) {
    if (r.position >= r.available && !refill(r)) return false;
    byte = r.buffer[r.position];
    return true;
}

bool takeU8(DT_StreamReader& r, uint8_t& value) { return take(r, &value, 1); }
bool takeU16(DT_StreamReader& r, uint16_t& value) {
    uint8_t bytes[2];
    if (!take(r, bytes, 2)) return false;
    value = readU16(bytes);
    return true;
}
bool takeU32(DT_StreamReader& r, uint32_t& value) {
    uint8_t bytes[4];
    if (!take(r, bytes, 4)) return false;
    value = readU32(bytes);
    return true;
}

// A length-prefixed text into a new buffer with `terminator` zero bytes
// after it; 0xFFFF gives null when the type allows it.
bool takeText(DT_StreamReader& r, void*& text, uint32_t terminator) {
    uint16_t length = 0;
    if (!takeU16(r, length)) return false;
    if (length == 0xFFFF) {
        text = nullptr;
        return true;
    }
    if (terminator == 2 && (length & 1) != 0) return false;
    uint8_t* buffer = static_cast<uint8_t*>(dtree::allocRaw(length + terminator));
    if (buffer == nullptr) return false;
    std::memset(buffer + length, 0, terminator);
    if (!take(r, buffer, length)) {
        dtree::release(buffer);
        return false;
    }
    text = buffer;
    return true;
}

bool takeBinary(DT_StreamReader& r, DT_Binary& block) {
    uint16_t length = 0;
    if (!takeU16(r, length)) return false;
    block = DT_Binary{0, nullptr};
    if (length == 0) return true;
    uint8_t* data = static_cast<uint8_t*>(dtree::allocRaw(length));
    if (data == nullptr) return false;
    if (!take(r, data, length)) {
        dtree::release(data);
        return false;
    }
    block = DT_Binary{length, data};
    return true;
}

bool takeBitMap(DT_StreamReader& r, DT_ArrayHeader& header) {
    uint32_t bytes = (header.count + 7) / 8;
    uint8_t small[kSmallBitMap];
    uint8_t* map = small;
    if (bytes > kSmallBitMap) {
        map = static_cast<uint8_t*>(dtree::allocRaw(bytes));
        if (map == nullptr) return false;
    }
    bool ok = take(r, map, bytes);
    uint8_t* elements = static_cast<uint8_t*>(header.data);
    for (uint32_t i = 0; ok && i < header.count; ++i)
        dtree::store<uint32_t>(elements + 4 * i, (map[i >> 3] >> (i & 7)) & 1u);
    if (map != small) dtree::release(map);
    return ok;
}

// The elements land in zeroed storage, and the count is set before they are
// read, so a failure part way leaves an array that releases cleanly.
bool takeArray(DT_StreamReader& r, DT_Record* record) {
    if (!dtree::usableArray(record)) return false;
    uint16_t count = 0, step = 0;
    if (!takeU16(r, count) || !takeU16(r, step)) return false;
    DT_ArrayHeader& header = *dtree::arrayOf(record);
    header.growStep = step;
    if (count == 0) return true;
    if (!DT_ReserveArray(record, count)) return false;
    header.count = count;
    uint32_t type = dtree::typeOf(record->id);
    uint8_t* elements = static_cast<uint8_t*>(header.data);
    if (type == DT_TYPE_BOOL) return takeBitMap(r, header);
    Kind kind = dtree::kindOf(type);
    if (kind == Kind::Scalar) return take(r, elements, count * header.elementSize);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* element = elements + static_cast<size_t>(i) * header.elementSize;
        if (kind == Kind::Binary) {
            DT_Binary block{};
            if (!takeBinary(r, block)) return false;
            dtree::store(element, block);
        } else {
            void* text = nullptr;
            if (!takeText(r, text, kind == Kind::String ? 1 : 2)) return false;
            dtree::store(element, text);
        }
    }
    return true;
}

// The value of a fresh record, in the format of its type.
bool takeValue(DT_StreamReader& r, DT_Record* record) {
    if (dtree::isArray(record->id)) return takeArray(r, record);
    uint32_t type = dtree::typeOf(record->id);
    uint8_t* slot = dtree::valueOf(record);
    switch (dtree::kindOf(type)) {
    case Kind::None:
        return true;
    case Kind::String:
    case Kind::WideString: {
        void* text = nullptr;
        if (!takeText(r, text, type == DT_TYPE_STRING ? 1 : 2)) return false;
        dtree::store(slot, text);
        return true;
    }
    case Kind::Binary: {
        DT_Binary block{};
        if (!takeBinary(r, block)) return false;
        dtree::store(slot, block);
        return true;
    }
    case Kind::Scalar:
        if (type == DT_TYPE_BOOL) {
            uint8_t value = 0;
            if (!takeU8(r, value)) return false;
            dtree::store<uint32_t>(slot, value);
            return true;
        }
        return take(r, slot, dtree::scalarSize(type));
    default:
        return false;
    }
}

// Reads one node record under `parent`. The node is handed out as soon as it
// exists, so that the caller can release it when the read fails later.
bool readNode(DT_StreamReader& r, DT_Node* parent, DT_Node*& node) {
    node = nullptr;
    if (++r.depth > DT_MAX_STREAM_DEPTH) return false;
    uint8_t flags = 0;
    uint32_t id = 0;
    if (!takeU8(r, flags) || (flags & 0xF8) != 0 || !takeU32(r, id)) return false;
    node = DT_AddNode(parent, nullptr, id & DT_ID_MASK, 0, 0);
    if (node == nullptr) return false;
    if ((flags & DT_FLAG_OWN_VALUE) && !takeValue(r, &node->record)) return false;
    for (;;) {
        if (!takeU32(r, id)) return false;
        if (dtree::sameId(id, DT_ID_SELF)) break;
        DT_Record* record = DT_AddProp(node, nullptr, id & DT_ID_MASK, 0, 0);
        if (record == nullptr || !takeValue(r, record)) return false;
    }
    if (flags & DT_FLAG_FIRST_CHILD) {
        DT_Node* child = nullptr;
        if (!readNode(r, node, child)) return false;
    }
    if (flags & DT_FLAG_SIBLINGS) {
        for (;;) {
            uint8_t next = 0;
            if (!peek(r, next)) return false;
            if (next == DT_SIBLINGS_END) break;
            DT_Node* sibling = nullptr;
            bool ok = readNode(r, parent, sibling);
            // Siblings of the top node are read for the stream's sake only:
            // the load returns the top node alone.
            if (parent == nullptr) DT_RemoveNode(sibling, nullptr);
            if (!ok) return false;
        }
        uint8_t end = 0;
        if (!takeU8(r, end)) return false;
    }
    --r.depth;
    return true;
}

}  // namespace

extern "C" {

DT_Node* DT_LoadFromStream(DT_StreamOptions* options, void* buffer, uint32_t size, uint32_t* consumed) {
    if (consumed != nullptr) *consumed = 0;
    if (buffer == nullptr || size == 0) return nullptr;
    DT_StreamReader r{};
    r.buffer = static_cast<uint8_t*>(buffer);
    r.capacity = size;
    if (options != nullptr) {
        r.callback = options->callback;
        r.context = options->context;
    }
    r.available = r.callback == nullptr ? size : 0;
    r.blockSize = DT_CHECK_BLOCK_SIZE;

    uint8_t header[DT_STREAM_HEADER_SIZE];
    DT_Node* top = nullptr;
    bool ok = take(r, header, sizeof header) && readU16(header) == DT_STREAM_MAGIC;
    if (ok) {
        uint32_t version = readU32(header + 2);
        if (options != nullptr) options->version = version;
        r.blockSize = readU32(header + 6);
        // The header counts toward the first block, so a block must be longer.
        ok = version == DT_STREAM_VERSION && (r.blockSize == 0 || r.blockSize > DT_STREAM_HEADER_SIZE);
    }
    if (ok) {
        r.check = kCheckPreset;
        r.sinceCheck = DT_STREAM_HEADER_SIZE;
        r.allowSplit = 1;
        ok = readNode(r, nullptr, top);
    }
    if (ok && r.blockSize != 0 && r.sinceCheck != 0) ok = verifyCheck(r);
    if (consumed != nullptr) *consumed = r.total;
    if (!ok) {
        DT_RemoveNode(top, nullptr);
        return nullptr;
    }
    return top;
}

}
