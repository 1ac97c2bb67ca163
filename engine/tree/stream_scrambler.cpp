// The encrypter layer: every byte after its header and seed field is combined
// with a 16-bit shift-register sequence. The same operation undoes it, as
// long as reader and writer cut the stream into the same calls.
#include <cstring>

#include "tree/stream_internal.h"

namespace {

// Fixed start of the register on both sides; streams written with another
// value cannot be read.
const uint16_t kScrambleStart = 0xB5C3;

struct EncrypterParams {
    SW_ScrambleState* state;  // null until first use
    uint16_t seed;            // read and kept, not used
};

// The allocator does not clear memory, so both fields are set here; the null state makes
// SW_Scramble begin at kScrambleStart.
void* newEncrypterParams() {
    EncrypterParams* params = static_cast<EncrypterParams*>(swAlloc(sizeof(EncrypterParams)));
    if (params == nullptr) return nullptr;
    params->state = nullptr;
    params->seed = 0;
    return params;
}

// The block must not be null, as it is dereferenced. The state may be, when no byte was ever
// scrambled, since swFree ignores null.
void freeEncrypterParams(void* block) {
    EncrypterParams* params = static_cast<EncrypterParams*>(block);
    SW_FreeScrambleState(params->state);
    swFree(params);
}

// Only grows the buffer and drops its contents (keep is 0), so callers fill it afresh after this
// call. The cursor is reset because it would point into the freed block. On failure the old buffer
// and capacity stay valid.
int ensureBuffer(SW_Stage* stage, int32_t length) {
    if (stage->capacity >= length) return 1;
    uint8_t* buffer = static_cast<uint8_t*>(swRealloc(stage->buffer, 0, size_t(length)));
    if (buffer == nullptr) return 0;
    stage->buffer = stage->cursor = buffer;
    stage->capacity = length;
    return 1;
}

int encrypterWrite(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_ENCRYPTER_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    // Forwarded ahead of the header step, so an end notification alone writes no encrypter header.
    if (swIsEndNotification(data, length)) return swNotifyEndNext(stage, context);
    if (data == nullptr || length < 0) return 0;
    EncrypterParams* params = static_cast<EncrypterParams*>(stage->params);
    // Header and seed go straight to the next stage, 6 + 2 bytes, unscrambled: the reader has to
    // recognise them before this layer exists on its side.
    if (!stage->headerDone) {
        uint8_t header[kSwHeaderSize + 2];
        swPutHeader(header, SW_ENCRYPTER_ID);
        writeU16(header + kSwHeaderSize, params->seed);
        if (!swWriteNext(stage, header, int32_t(kSwHeaderSize), context) ||
            !swWriteNext(stage, header + kSwHeaderSize, 2, context))
            return 0;
        stage->headerDone = 1;
    }
    if (length == 0) return 1;
    if (!ensureBuffer(stage, length)) return 0;
    // SW_Scramble works in place, so it gets a copy and the caller's data stays as it was.
    std::memcpy(stage->buffer, data, size_t(length));
    if (!SW_Scramble(&params->state, stage->buffer, length)) return 0;
    if (!swWriteNext(stage, stage->buffer, length, context)) return 0;
    *count = length;
    return 1;
}

int encrypterOpen(SW_Plugin* plugin, SW_Manager* chain, const uint8_t*, int32_t headerLength,
                  SW_Context* context) {
    // Demands the whole 6-byte header; the 2 seed bytes are then read from the stream itself.
    if (headerLength <= 5) return 0;
    SW_Stage* stage = plugin->stage;
    EncrypterParams* params = static_cast<EncrypterParams*>(stage->params);
    uint8_t raw[2];
    if (!swReadLayerParams(chain, stage, raw, 2, context)) return 0;
    params->seed = readU16(raw);
    return 1;
}

int encrypterRead(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_ENCRYPTER_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    if (data == nullptr || length <= 0) return 1;
    EncrypterParams* params = static_cast<EncrypterParams*>(stage->params);
    if (!ensureBuffer(stage, length)) return 0;
    int32_t got = 0;
    if (!swReadNext(stage, stage->buffer, length, &got, context)) return 0;
    // Only the bytes that arrived are passed on, because the length of each call decides how far
    // the register moves. Using the requested length after a short read would put the two sides
    // out of step.
    if (!SW_Scramble(&params->state, stage->buffer, got)) return 0;
    std::memcpy(data, stage->buffer, size_t(got));
    *count = got;
    return 1;
}

}  // namespace

const SW_LayerKind kSwEncrypterKind = {SW_ENCRYPTER_ID, 0x4000,         newEncrypterParams, freeEncrypterParams,
                                       encrypterRead,   encrypterWrite, encrypterOpen};

// Works on a local copy of the state and stores it at the end. A call with n of 0 or less succeeds
// and neither allocates nor changes the state.
extern "C" int SW_Scramble(SW_ScrambleState** state, uint8_t* data, int32_t n) {
    if (state == nullptr) return 0;
    if (n <= 0) return 1;
    SW_ScrambleState current = {kScrambleStart, 1};
    if (*state != nullptr) current = **state;
    uint16_t r = current.reg;
    int32_t i = 0;
    // The register does not step after this byte. With calls of 3 and 3 bytes, bytes 0-1 use the
    // first value, byte 2 the low half of the second, byte 3 its high half, and bytes 4-5 the
    // second value again. One call of 6 would use a third value there, which is why the cuts must
    // match.
    if (!current.aligned) {
        // The previous call ended inside a word: finish it with the high byte.
        data[i++] ^= uint8_t(r >> 8);
    }
    for (; n - i >= 2; i += 2) {
        uint16_t word = uint16_t(data[i] | (data[i + 1] << 8)) ^ r;
        data[i] = uint8_t(word);
        data[i + 1] = uint8_t(word >> 8);
        // Shifts right by one and puts the XOR of the two lowest bits on top: 0xB5C3 ends in
        // binary 11, giving 0x5AE1; that ends in 01, giving 0xAD70.
        r = uint16_t((r >> 1) | (((r ^ (r >> 1)) & 1u) << 15));
    }
    if (i < n) {
        data[i] ^= uint8_t(r);
        current.aligned = 0;
    } else {
        current.aligned = 1;
    }
    current.reg = r;
    // The data has already been changed when this allocation fails, so a caller must discard the
    // buffer on 0.
    if (*state == nullptr) {
        *state = static_cast<SW_ScrambleState*>(swAlloc(sizeof(SW_ScrambleState)));
        if (*state == nullptr) return 0;
    }
    **state = current;
    return 1;
}

extern "C" void SW_FreeScrambleState(SW_ScrambleState* state) { swFree(state); }

extern "C" int SW_RegisterEncrypterReader(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwEncrypterKind, true);
}

extern "C" int SW_RegisterEncrypterWriter(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwEncrypterKind, false);
}
