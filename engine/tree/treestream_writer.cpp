// Writing a tree stream: node records cut into check blocks and drained
// through the transfer callback. Without a buffer the same pass only counts,
// so a measured length equals the written one.
#include "tree/proptree_hooks.h"
#include "tree/proptree_internal.h"
#include "tree/treestream_internal.h"

#include <cstring>

using namespace dtstream;
using dtree::Kind;

namespace {

// Hands the filled part of the buffer to the callback, which must take all of it: a short count is
// a failure, as the rest is not offered again. Without a callback a full buffer cannot be emptied,
// so the whole stream has to fit.
bool drain(DT_StreamWriter& w) {
    if (w.position == 0) return true;
    if (w.callback == nullptr) return false;
    int32_t count = 0;
    if (!w.callback(w.buffer, static_cast<int32_t>(w.position), &count, w.context)) return false;
    if (count != static_cast<int32_t>(w.position)) return false;
    w.position = 0;
    return true;
}

// Bytes into the buffer (or only counted), outside the check blocks.
bool emit(DT_StreamWriter& w, const uint8_t* data, uint32_t n) {
    w.total += n;
    if (w.buffer == nullptr) return true;
    while (n != 0) {
        // Draining waits until more bytes need room, so a stream that exactly fills a buffer
        // without a callback still succeeds. With an empty buffer of 8, 20 bytes go in as 8, 8 and
        // 4 with two drains, and the last 4 wait for a later drain.
        if (w.position == w.capacity && !drain(w)) return false;
        uint32_t take = n < w.capacity - w.position ? n : w.capacity - w.position;
        std::memcpy(w.buffer + w.position, data, take);
        w.position += take;
        data += take;
        n -= take;
    }
    return true;
}

bool emitCheck(DT_StreamWriter& w) {
    uint8_t value[4];
    writeU32(value, w.check);
    w.check = kCheckPreset;
    w.sinceCheck = 0;
    // Goes through emit rather than put, so the check value counts toward neither the length of
    // the next block nor its check.
    return emit(w, value, sizeof value);
}

// Stream bytes: a block that is full gets its check value before more bytes
// follow, and the last one at the end of the stream.
bool put(DT_StreamWriter& w, const uint8_t* data, uint32_t n) {
    while (n != 0) {
        uint32_t take = n;
        if (w.blockSize != 0) {
            // With blocks of 16 and 10 bytes used, 10 more are cut into 6, the check value, then
            // 4. Writing the value as soon as a block fills would leave a second one at the end of
            // a stream that stops on a block boundary, because DT_SaveToStream always adds the
            // last.
            if (w.sinceCheck >= w.blockSize && !emitCheck(w)) return false;
            uint32_t room = w.blockSize - w.sinceCheck;
            if (take > room) take = room;
        }
        // A counting pass has no use for the value itself. sinceCheck still moves, so the 4 bytes
        // of each check are counted at the same places.
        if (w.buffer != nullptr) updateCheck(w.check, data, take);
        if (!emit(w, data, take)) return false;
        w.sinceCheck += take;
        data += take;
        n -= take;
    }
    return true;
}

bool putU8(DT_StreamWriter& w, uint8_t value) { return put(w, &value, 1); }
bool putU16(DT_StreamWriter& w, uint16_t value) {
    uint8_t bytes[2];
    writeU16(bytes, value);
    return put(w, bytes, 2);
}
bool putU32(DT_StreamWriter& w, uint32_t value) {
    uint8_t bytes[4];
    writeU32(bytes, value);
    return put(w, bytes, 4);
}

// A length-prefixed text or block; null texts are written as 0xFFFF.
bool putSized(DT_StreamWriter& w, const void* data, uint32_t length, uint32_t limit, bool nullable) {
    if (data == nullptr && nullable) return putU16(w, 0xFFFF);
    // Texts stop at 0xFFFE because 0xFFFF marks null. Binary blocks may use all 16 bits, since a
    // null block is written as length 0.
    if (length > limit) return false;
    return putU16(w, static_cast<uint16_t>(length)) && put(w, static_cast<const uint8_t*>(data), length);
}

bool putString(DT_StreamWriter& w, const char* text) {
    uint32_t length = text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text));
    return putSized(w, text, length, 0xFFFE, true);
}

bool putWideString(DT_StreamWriter& w, const uint16_t* text) {
    uint32_t units = text == nullptr ? 0 : dtree::wideLength(text);
    // The prefix counts bytes, and 0x7FFF units make 0xFFFE. The test comes before the doubling
    // because 0x80000001 units would wrap to 2 bytes and pass the limit.
    if (units > 0x7FFF) return false;
    return putSized(w, text, units * 2, 0xFFFE, true);
}

bool putBinary(DT_StreamWriter& w, DT_Binary block) {
    return putSized(w, block.data, block.data == nullptr ? 0 : block.length, 0xFFFF, false);
}

bool putBitMap(DT_StreamWriter& w, const DT_ArrayHeader& header) {
    // Rounds up: 9 elements need 2 bytes, and element 8 becomes the lowest bit of the second.
    uint32_t bytes = (header.count + 7) / 8;
    uint8_t small[kSmallBitMap];
    uint8_t* map = small;
    if (bytes > kSmallBitMap) {
        map = static_cast<uint8_t*>(dtree::allocRaw(bytes));
        if (map == nullptr) return false;
    }
    std::memset(map, 0, bytes);
    const uint8_t* elements = static_cast<const uint8_t*>(header.data);
    for (uint32_t i = 0; i < header.count; ++i)
        if (dtree::load<uint32_t>(elements + 4 * i) != 0) map[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    bool ok = put(w, map, bytes);
    if (map != small) dtree::release(map);
    return ok;
}

bool putArray(DT_StreamWriter& w, const DT_Record* record) {
    uint32_t type = dtree::typeOf(record->id);
    if (!dtree::usableArray(record)) return false;
    const DT_ArrayHeader& header = *dtree::arrayOf(record);
    if (header.count > 0xFFFF) return false;
    if (!putU32(w, record->id & DT_ID_MASK) || !putU16(w, static_cast<uint16_t>(header.count)) ||
        !putU16(w, header.growStep))
        return false;
    if (header.count == 0) return true;
    const uint8_t* elements = static_cast<const uint8_t*>(header.data);
    if (type == DT_TYPE_BOOL) return putBitMap(w, header);
    for (uint32_t i = 0; i < header.count; ++i) {
        const uint8_t* element = elements + static_cast<size_t>(i) * header.elementSize;
        switch (dtree::kindOf(type)) {
        case Kind::String:
            if (!putString(w, dtree::load<const char*>(element))) return false;
            break;
        case Kind::WideString:
            if (!putWideString(w, dtree::load<const uint16_t*>(element))) return false;
            break;
        case Kind::Binary:
            if (!putBinary(w, dtree::load<DT_Binary>(element))) return false;
            break;
        default:
            // Scalars lie end to end, so the first pass writes them all in one piece and leaves
            // the loop.
            return put(w, elements, header.count * header.elementSize);
        }
    }
    return true;
}

// The id and the value of a record in its stream format.
bool putRecord(DT_StreamWriter& w, const DT_Record* record) {
    if (dtree::isArray(record->id)) return putArray(w, record);
    uint32_t type = dtree::typeOf(record->id);
    const uint8_t* slot = dtree::valueOf(record);
    Kind kind = dtree::kindOf(type);
    if (kind == Kind::NoValue) return false;
    if (!putU32(w, record->id & DT_ID_MASK)) return false;
    switch (kind) {
    case Kind::None:
        return true;
    case Kind::String:
        return putString(w, dtree::load<const char*>(slot));
    case Kind::WideString:
        return putWideString(w, dtree::load<const uint16_t*>(slot));
    case Kind::Binary:
        return putBinary(w, dtree::load<DT_Binary>(slot));
    default:
        if (type == DT_TYPE_BOOL) return putU8(w, dtree::load<uint32_t>(slot) != 0 ? 1 : 0);
        return put(w, slot, dtree::scalarSize(type));
    }
}

bool writeNode(DT_StreamWriter& w, DT_Node* node, bool withSiblings) {
    // Later siblings are written from inside the first one's call and so count one level deeper:
    // the top node is 1, its first child 2, that child's siblings 3. readNode counts the same way,
    // so both sides reach the limit at the same node.
    if (++w.depth > DT_MAX_STREAM_DEPTH) return false;
    uint8_t flags = 0;
    if (DT_FilterId(w.options, DT_ID_OWN)) flags |= DT_FLAG_OWN_VALUE;
    if (node->firstChild != nullptr) flags |= DT_FLAG_FIRST_CHILD;
    if (withSiblings && node->nextSibling != nullptr) flags |= DT_FLAG_SIBLINGS;
    if (!putU8(w, flags)) return false;
    // A filtered own value still leaves the id in the stream, as the reader needs it to create the
    // node.
    bool ok = (flags & DT_FLAG_OWN_VALUE) ? putRecord(w, &node->record) : putU32(w, node->record.id & DT_ID_MASK);
    for (DT_Record* record = DT_GetNextProp(&node->record); ok && record != nullptr; record = DT_GetNextProp(record))
        if (DT_FilterId(w.options, record->id)) ok = putRecord(w, record);
    ok = ok && putU32(w, DT_ID_SELF);
    if (ok && node->firstChild != nullptr) ok = writeNode(w, node->firstChild, true);
    // Only the first node of a list carries the flag and writes the rest. The others are written
    // without siblings, or each would repeat those after it.
    if (ok && (flags & DT_FLAG_SIBLINGS)) {
        for (DT_Node* sibling = node->nextSibling; ok && sibling != nullptr; sibling = sibling->nextSibling)
            ok = writeNode(w, sibling, false);
        ok = ok && putU8(w, DT_SIBLINGS_END);
    }
    --w.depth;
    return ok;
}

}  // namespace

extern "C" {

int DT_FilterId(const DT_StreamOptions* options, uint32_t id) {
    if (options == nullptr) return 1;
    auto listed = [id](const uint32_t* list) {
        for (; *list != 0; ++list)
            if (dtree::sameId(*list, id)) return true;
        return false;
    };
    // Both lists end with 0. An include list holding only that 0 lets nothing through, and an id
    // on both lists is left out.
    if (options->include != nullptr && !listed(options->include)) return 0;
    if (options->exclude != nullptr && listed(options->exclude)) return 0;
    return 1;
}

int DT_SaveToStream(DT_Node* node, const uint32_t* path, DT_StreamOptions* options, void* buffer,
                    uint32_t size, uint32_t* written) {
    if (written != nullptr) *written = 0;
    node = path == nullptr ? node : DT_FindNode(node, path);
    // A buffer of size 0 would keep emit looping: position equals capacity, drain succeeds with
    // nothing to do, and no byte is ever taken.
    if (node == nullptr || (buffer != nullptr && size == 0)) return 0;
    DT_StreamWriter w{};
    w.buffer = static_cast<uint8_t*>(buffer);
    w.capacity = buffer == nullptr ? UINT32_MAX : size;
    w.available = w.capacity;
    w.blockSize = DT_CHECK_BLOCK_SIZE;
    w.options = options;
    if (options != nullptr) {
        options->version = DT_STREAM_VERSION;
        w.callback = options->callback;
        w.context = options->context;
    }
    bool withSiblings = options == nullptr || options->withSiblings != 0;

    uint8_t header[DT_STREAM_HEADER_SIZE];
    writeU16(header, DT_STREAM_MAGIC);
    writeU32(header + 2, DT_STREAM_VERSION);
    writeU32(header + 6, DT_CHECK_BLOCK_SIZE);
    // The header bypasses put, so no check value covers it, yet its length counts toward the first
    // block. DT_LoadFromStream starts its check with the same two settings.
    bool ok = emit(w, header, sizeof header);
    w.check = kCheckPreset;
    w.sinceCheck = DT_STREAM_HEADER_SIZE;
    ok = ok && writeNode(w, node, withSiblings);
    ok = ok && emitCheck(w);
    if (ok && w.buffer != nullptr && w.callback != nullptr) ok = drain(w);
    if (written != nullptr) *written = w.total;
    return ok ? 1 : 0;
}

}
