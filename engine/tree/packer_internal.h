// The packer layer's parameters and codec states, shared by its encoder and
// decoder; not part of the library's interface.
#ifndef LYR_TREE_PACKER_INTERNAL_H
#define LYR_TREE_PACKER_INTERNAL_H

#include <cstdint>

#include "tree/stream_internal.h"

const uint32_t kPackerWindow = 0x2000;
const int32_t kPackerBlock = 0x4000;
// Spare room of the reading output area: a match may run this far past the
// mark where decoding stops.
const int32_t gnGetOutSize = 2048;
// A reading stage refuses larger windows than this instead of allocating
// them; the format cannot reach further back than 8192 bytes anyway.
const uint32_t kPackerMaxWindow = 0x10000;
const int32_t kPackerMaxMatch = 256;

struct PackerEncoder {
    uint16_t control;  // bits enter at the top
    uint8_t bits;
    uint8_t pending[32];  // bytes of the items whose bits are in control
    uint8_t pendingCount;
    int32_t outPos;  // fill of the stage's output block
    int16_t* head;   // latest position of each pair of bytes, -1 = none
    int16_t* chain;  // previous position with the same pair
    int32_t started;
    // Working buffer: the kept bytes of earlier calls, then new data.
    uint8_t* work;
    int32_t workCapacity;
    int32_t workEnd;
    int32_t pos;  // next position to encode
};

struct PackerDecoder {
    uint16_t control;
    uint8_t bitsLeft;
    int32_t started;
};

struct PackerParams {
    uint32_t window;
    uint16_t reserved;
    void* codec;  // PackerEncoder or PackerDecoder, null until first use
    int32_t codecIsEncoder;
    // Reading: decoded bytes, the last window of them kept for matches; the
    // bytes from deliverPos on are decoded but not yet delivered.
    uint8_t* area;
    int32_t areaCapacity;
    int32_t areaFill;
    int32_t deliverPos;
};

void packerFreeEncoder(PackerEncoder* encoder);

#endif
