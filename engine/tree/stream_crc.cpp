// The CRC checker layer: the data is cut into chunks, each written as a
// 32-bit check value, a 16-bit length and the data; an empty chunk ends it.
// The check value is the reflected CRC-32 preset to 0xFFFFFFFF per chunk,
// without a final inversion.
#include <cstring>

#include "log/crc32.h"
#include "tree/stream_internal.h"

namespace {

const uint32_t kDefaultChunkSize = 1024;
const uint32_t kCheckPreset = 0xFFFFFFFFu;
// A chunk's length field has 16 bits, so no chunk can be longer than this
// whatever chunk size a header announces.
const uint32_t kLongestChunk = 0xFFFF;

struct CrcParams {
    uint32_t running;  // check value of the bytes gathered so far
    uint32_t chunkSize;
    uint16_t reserved;
};

void* newCrcParams() {
    CrcParams* params = static_cast<CrcParams*>(swAlloc(sizeof(CrcParams)));
    if (params == nullptr) return nullptr;
    params->running = kCheckPreset;
    params->chunkSize = kDefaultChunkSize;
    params->reserved = 0;
    return params;
}

void freeCrcParams(void* params) { swFree(params); }

uint32_t checkValue(const uint8_t* data, int32_t length) {
    uint32_t crc = kCheckPreset;
    Crc32Update(&crc, reinterpret_cast<const char*>(data), length);
    return crc;
}

// Writes the gathered bytes as one chunk and starts the next.
int writeChunk(SW_Stage* stage, CrcParams* params, SW_Context* context) {
    uint8_t head[6];
    writeU32(head, params->running);
    writeU16(head + 4, uint16_t(stage->fill));
    if (!swWriteNext(stage, head, 4, context) || !swWriteNext(stage, head + 4, 2, context) ||
        !swWriteNext(stage, stage->buffer, stage->fill, context))
        return 0;
    stage->fill = 0;
    params->running = kCheckPreset;
    return 1;
}

int writeHeader(SW_Stage* stage, CrcParams* params, SW_Context* context) {
    stage->headerDone = 1;
    uint8_t header[kSwHeaderSize + 6];
    swPutHeader(header, SW_CRCCHECKER_ID);
    writeU32(header + kSwHeaderSize, params->chunkSize);
    writeU16(header + kSwHeaderSize + 4, params->reserved);
    return swWriteNext(stage, header, int32_t(kSwHeaderSize), context) &&
           swWriteNext(stage, header + kSwHeaderSize, 6, context);
}

int crcWrite(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_CRCCHECKER_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    CrcParams* params = static_cast<CrcParams*>(stage->params);
    if (swIsEndNotification(data, length)) {
        if (stage->done) return 1;
        // A stream that never carried data still needs its header to be read.
        if (!stage->headerDone && !writeHeader(stage, params, context)) return 0;
        stage->done = 1;
        return writeChunk(stage, params, context) && swNotifyEndNext(stage, context);
    }
    if (data == nullptr || length < 0) return 0;
    if (!stage->headerDone && !writeHeader(stage, params, context)) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    int32_t room = stage->capacity;
    while (*count < length) {
        int32_t take = room - stage->fill;
        if (take > length - *count) take = length - *count;
        std::memcpy(stage->buffer + stage->fill, in + *count, size_t(take));
        Crc32Update(&params->running, reinterpret_cast<const char*>(in + *count), take);
        stage->fill += take;
        *count += take;
        if (stage->fill == room && !writeChunk(stage, params, context)) return 0;
    }
    return 1;
}

int crcOpen(SW_Plugin* plugin, SW_Manager* chain, const uint8_t*, int32_t headerLength, SW_Context* context) {
    if (headerLength != int32_t(kSwHeaderSize)) return 0;
    SW_Stage* stage = plugin->stage;
    CrcParams* params = static_cast<CrcParams*>(stage->params);
    uint8_t raw[6];
    if (!swReadLayerParams(chain, stage, raw, 6, context)) return 0;
    params->chunkSize = readU32(raw);
    params->reserved = readU16(raw + 4);
    uint32_t capacity = params->chunkSize < kLongestChunk ? params->chunkSize : kLongestChunk;
    uint8_t* buffer = static_cast<uint8_t*>(swAlloc(capacity));
    if (buffer == nullptr) return 0;
    swFree(stage->buffer);
    stage->buffer = stage->cursor = buffer;
    stage->capacity = int32_t(capacity);
    stage->fill = 0;
    return 1;
}

// Reads and checks the next chunk into the stage buffer; sets the done flag
// at the end of the data.
int readChunk(SW_Stage* stage, CrcParams* params, SW_Context* context) {
    uint8_t head[6];
    int32_t got = 0;
    if (!swReadNext(stage, head, 6, &got, context)) return 0;
    if (got == 0) {
        stage->done = 1;
        return 1;
    }
    if (got != 6) return 0;
    uint32_t check = readU32(head);
    uint16_t length = readU16(head + 4);
    if (length > params->chunkSize || length > stage->capacity) return 0;
    if (length == 0) {
        stage->done = 1;
        return 1;
    }
    if (!swReadNext(stage, stage->buffer, length, &got, context) || got != length) return 0;
    if (checkValue(stage->buffer, length) != check) return 0;
    stage->fill = length;
    stage->cursor = stage->buffer;
    return 1;
}

int crcRead(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_CRCCHECKER_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    if (data == nullptr) return 1;
    CrcParams* params = static_cast<CrcParams*>(stage->params);
    uint8_t* out = static_cast<uint8_t*>(data);
    while (*count < length) {
        int32_t held = int32_t(stage->buffer + stage->fill - stage->cursor);
        if (held > 0) {
            int32_t take = held < length - *count ? held : length - *count;
            std::memcpy(out + *count, stage->cursor, size_t(take));
            stage->cursor += take;
            *count += take;
            continue;
        }
        if (stage->done) break;
        if (!readChunk(stage, params, context)) return 0;
    }
    return 1;
}

}  // namespace

const SW_LayerKind kSwCrcCheckerKind = {SW_CRCCHECKER_ID, int32_t(kDefaultChunkSize), newCrcParams,
                                        freeCrcParams,    crcRead,                     crcWrite,
                                        crcOpen};

extern "C" int SW_RegisterCrcCheckerReader(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwCrcCheckerKind, true);
}

extern "C" int SW_RegisterCrcCheckerWriter(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwCrcCheckerKind, false);
}
