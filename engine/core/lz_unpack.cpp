#include "core/lz_unpack.h"

#include <limits>

namespace {

const int32_t kLongWindow = 8192;
const int32_t kShortWindow = 256;
// The countdown restarts here after a yield; as the yield happens only once it
// has gone below zero, the callback runs at every 6th control word.
const int32_t kYieldRestart = 4;

bool readControlWord(LzUnpackState& s) {
    if (s.sourceEnd - s.source < 2) return false;
    s.control = uint16_t(s.source[0] | (s.source[1] << 8));
    s.source += 2;
    s.bitsLeft = 16;
    return true;
}

// Reads the next control word inside the decoding loop, where it also counts
// down to the next yield.
bool nextControlWord(LzUnpackState& s) {
    if (!readControlWord(s)) return false;
    if (s.yield != nullptr) {
        int32_t before = s.countdown--;
        if (before < 0) {
            s.countdown = kYieldRestart;
            s.yield();
        }
    }
    return true;
}

// Takes one control bit into bit; false when the control word that must
// follow the 16th bit is missing.
bool takeBit(LzUnpackState& s, unsigned& bit) {
    bit = s.control & 1u;
    if (--s.bitsLeft == 0) return nextControlWord(s);
    s.control = uint16_t(s.control >> 1);
    return true;
}

bool readByte(LzUnpackState& s, uint8_t& byte) {
    if (s.source >= s.sourceEnd) return false;
    byte = *s.source++;
    return true;
}

int32_t copyMatch(LzUnpackState& s, int32_t back, int32_t length) {
    if (back > s.output - s.outputStart) return LZ_BAD_DISTANCE;
    if (length > s.outputEnd - s.output) return LZ_OUTPUT_FULL;
    const uint8_t* from = s.output - back;
    for (int32_t i = 0; i < length; ++i) *s.output++ = *from++;
    return 0;
}

}  // namespace

int32_t lzUnpack(const uint8_t* source, size_t sourceSize, uint8_t* destination,
                 size_t destinationSize, LzYieldFn yield) {
    const size_t maxOutput = size_t(std::numeric_limits<int32_t>::max());
    if (destinationSize > maxOutput) destinationSize = maxOutput;

    LzUnpackState s{};
    s.source = source;
    s.output = destination;
    s.yield = yield;
    s.countdown = 0;
    s.sourceEnd = source + sourceSize;
    s.outputStart = destination;
    s.outputEnd = destination + destinationSize;

    if (source == nullptr || !readControlWord(s)) return LZ_TRUNCATED;
    for (;;) {
        unsigned bit = 0;
        uint8_t byte = 0;
        if (!takeBit(s, bit)) return LZ_TRUNCATED;
        if (bit) {
            if (!readByte(s, byte)) return LZ_TRUNCATED;
            if (s.output >= s.outputEnd) return LZ_OUTPUT_FULL;
            *s.output++ = byte;
            continue;
        }
        if (!takeBit(s, bit)) return LZ_TRUNCATED;
        int32_t back = 0;
        int32_t length = 0;
        if (bit) {
            uint8_t low = 0, high = 0;
            if (!readByte(s, low) || !readByte(s, high)) return LZ_TRUNCATED;
            back = kLongWindow - ((high >> 3) * 256 + low);
            length = (high & 7) + 2;
            if ((high & 7) == 0) {
                if (!readByte(s, byte)) return LZ_TRUNCATED;
                if (byte == 0) break;
                if (byte == 1) continue;
                length = byte + 1;
            }
        } else {
            unsigned a = 0, b = 0;
            if (!takeBit(s, a) || !takeBit(s, b)) return LZ_TRUNCATED;
            if (!readByte(s, byte)) return LZ_TRUNCATED;
            length = int32_t(2 * a + b + 2);
            back = kShortWindow - byte;
        }
        int32_t rc = copyMatch(s, back, length);
        if (rc < 0) return rc;
    }
    return int32_t(s.output - destination);
}
