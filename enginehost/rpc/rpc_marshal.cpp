// Untagged marshalling: values are appended in call order with no padding,
// tags or lengths; a text ends with its zero byte.
#include <cstring>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// Appends need bytes, growing the block first if they don't fit. The failed flag is sticky: once a
// growth fails, later writes return at once, so a caller can marshal a whole argument list
// unchecked and let RPC_SendMessage refuse the buffer at the end.
void writeRaw(RpcBuffer* buffer, const void* bytes, size_t need) {
    if (buffer == nullptr || buffer->failed) return;
    size_t room = buffer->capacity - buffer->used;
    if (room < need) {
        size_t grow = need - room;
        // Growing by at least 50 bytes spares small values a reallocation each: a 4-byte write
        // into an empty buffer makes capacity 50, and eleven more such writes then fit.
        if (grow < 50) grow = 50;
        // Holds capacity + grow to 0xFFFFFFFE at most, so the extra byte in the allocation still
        // fits in 32 bits and the narrowing cast below loses nothing.
        if (grow > 0xFFFFFFFFu - 1 - buffer->capacity) {
            buffer->failed = 1;
            return;
        }
        char* data = static_cast<char*>(RPC_Realloc(buffer->data, buffer->capacity + grow + 1));
        if (data == nullptr) {
            buffer->failed = 1;
            return;
        }
        buffer->data = data;
        buffer->capacity += static_cast<uint32_t>(grow);
    }
    if (need > 0) std::memcpy(buffer->data + buffer->used, bytes, need);
    buffer->used += static_cast<uint32_t>(need);
}

// A negative count becomes zero bytes instead of a huge size_t; 3 values of width 4 give 12.
size_t countBytes(int count, size_t width) { return count > 0 ? static_cast<size_t>(count) * width : 0; }

void writeInt32s(RpcBuffer* b, const int32_t* v, int count) { writeRaw(b, v, countBytes(count, 4)); }
void writeInt16s(RpcBuffer* b, const int16_t* v, int count) { writeRaw(b, v, countBytes(count, 2)); }
void writeInt64s(RpcBuffer* b, const int64_t* v, int count) { writeRaw(b, v, countBytes(count, 8)); }
void writeBytes(RpcBuffer* b, const void* v, int count) { writeRaw(b, v, countBytes(count, 1)); }
void writeString(RpcBuffer* b, const char* text) {
    // Null goes out as a single zero byte, just like an empty text, and readString hands both back
    // as null.
    if (text == nullptr) text = "";
    writeRaw(b, text, std::strlen(text) + 1);
}

// Takes exactly n bytes or none: when the payload is too short, position and destination stay
// untouched and the result is 0.
int readRaw(RpcReadBuffer* reader, void* destination, size_t n) {
    if (reader == nullptr) {  // no reply arrived: numbers read as zero
        if (n > 0) std::memset(destination, 0, n);
        return 0;
    }
    // Subtracting avoids an overflow in position + n, and the first test keeps length - n from
    // wrapping. With length 10 and position 8, n = 4 fails (8 > 6) while n = 2 passes.
    if (n > reader->length || reader->position > reader->length - n) return 0;
    if (n > 0) std::memcpy(destination, reader->data + reader->position, n);
    reader->position += static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int readInt32s(RpcReadBuffer* r, int32_t* v, int count) { return readRaw(r, v, countBytes(count, 4)); }
int readInt16s(RpcReadBuffer* r, int16_t* v, int count) { return readRaw(r, v, countBytes(count, 2)); }
int readInt64s(RpcReadBuffer* r, int64_t* v, int count) { return readRaw(r, v, countBytes(count, 8)); }
int readBytes(RpcReadBuffer* r, void* v, int count) { return readRaw(r, v, countBytes(count, 1)); }

// Answers the bytes consumed, zero byte included. The result 1 with a null *text means an empty
// text; 0 means nothing was consumed, also when the copy can't be allocated. A non-null *text is a
// separate block that the caller must free.
int readString(RpcReadBuffer* reader, char** text) {
    *text = nullptr;
    if (reader == nullptr || reader->data == nullptr || reader->position >= reader->length) return 0;
    const char* start = reader->data + reader->position;
    const void* zero = std::memchr(start, 0, reader->length - reader->position);
    if (zero == nullptr) return 0;  // its zero byte lies beyond the payload
    size_t t = static_cast<const char*>(zero) - start;
    if (t > 0) {
        char* copy = static_cast<char*>(RPC_Alloc(t + 1));
        if (copy == nullptr) return 0;
        std::memcpy(copy, start, t + 1);
        *text = copy;
    }
    reader->position += static_cast<uint32_t>(t + 1);
    return static_cast<int>(t + 1);
}

}  // namespace

// Type 3 gets the second pair; both pairs hold the same functions because
// payload values are never swapped.
const RpcWriterOps g_rpcWriters[2] = {
    {writeInt32s, writeInt16s, writeInt64s, writeBytes, writeString},
    {writeInt32s, writeInt16s, writeInt64s, writeBytes, writeString},
};
const RpcReaderOps g_rpcReaders[2] = {
    {readInt32s, readInt16s, readInt64s, readBytes, readString},
    {readInt32s, readInt16s, readInt64s, readBytes, readString},
};

RpcBuffer* RPC_NewBuffer() {
    RpcBuffer* buffer = static_cast<RpcBuffer*>(RPC_Alloc(sizeof(RpcBuffer)));
    if (buffer != nullptr) *buffer = RpcBuffer{nullptr, 0, 0, 0};
    return buffer;
}

void RPC_FreeBuffer(RpcBuffer* buffer) {
    if (buffer == nullptr) return;
    RPC_Free(buffer->data);
    RPC_Free(buffer);
}

RpcReadBuffer* RPC_NewReader() {
    RpcReadBuffer* reader = static_cast<RpcReadBuffer*>(RPC_Alloc(sizeof(RpcReadBuffer)));
    if (reader != nullptr) *reader = RpcReadBuffer{nullptr, 0, 0};
    return reader;
}

// Frees the payload with the record. Texts taken out by readString are copies and outlive it.
void RPC_FreeReader(RpcReadBuffer* reader) {
    if (reader == nullptr) return;
    RPC_Free(reader->data);
    RPC_Free(reader);
}
