// The raw-data layer: its header marks where the payload starts. Reading, it
// parses every header in front of the payload and inserts the layer each one
// announces.
#include <cstring>

#include "tree/stream_internal.h"

namespace {

int rawRead(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_RAWDATA_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    // A null read succeeds with a count of 0 and leaves the headers unparsed.
    if (data == nullptr) return 1;
    // Each pass takes one 6-byte header. An inserted layer sits below this stage, so the next
    // header is already read through it: after an encrypter header (id 4), the raw-data header (id
    // 0) arrives unscrambled and ends the loop. A short read or a wrong magic fails the call.
    while (!stage->headerDone) {
        uint8_t header[kSwHeaderSize];
        int32_t got = 0;
        if (!swReadNext(stage, header, int32_t(kSwHeaderSize), &got, context)) return 0;
        if (got != int32_t(kSwHeaderSize) || std::memcmp(header, kSwMagic, sizeof kSwMagic) != 0) return 0;
        uint16_t id = readU16(header + 4);
        if (id == SW_RAWDATA_ID || id == SW_RAWDATA_ALT_ID) {
            stage->headerDone = 1;
            break;
        }
        SW_Manager* chain = context->chain;
        if (!chain->ops->insertStage(chain, id, SW_RAWDATA_ID, header, int32_t(kSwHeaderSize), context))
            return 0;
    }
    return stage->next(data, length, count, context);
}

int rawWrite(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_RAWDATA_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    // The header goes out with the first call of any kind, the end notification included, so an
    // empty stream still carries it. The flag is set only once the write has succeeded.
    if (!stage->headerDone) {
        uint8_t header[kSwHeaderSize];
        swPutHeader(header, SW_RAWDATA_ID);
        if (!swWriteNext(stage, header, int32_t(kSwHeaderSize), context)) return 0;
        stage->headerDone = 1;
    }
    return stage->next(data, length, count, context);
}

}  // namespace

// No parameters follow the raw-data header, hence no constructor, destructor or open function.
const SW_LayerKind kSwRawDataKind = {SW_RAWDATA_ID, 0, nullptr, nullptr, rawRead, rawWrite, nullptr};

extern "C" int SW_RegisterRawDataReader(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwRawDataKind, true);
}

extern "C" int SW_RegisterRawDataWriter(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwRawDataKind, false);
}
