// Decoder of the engine's packed base records.
//
// The packed stream is a sequence of items described by 16-bit little-endian
// control words whose bits are taken from the lowest upwards. A new control
// word is read as soon as the 16th bit of the previous one has been taken,
// before any byte of the item being decoded:
//   1        literal: one byte follows;
//   0 1      long match: bytes L, H; 13-bit distance field D = (H >> 3) * 256 + L,
//            copy from 8192 - D bytes back; length (H & 7) + 2, or when H & 7 is
//            0 a byte E: 0 ends the stream, 1 is an empty item, else E + 1;
//   0 0 a b  short match of length 2a + b + 2; a byte B, copy from 256 - B back.
// Matches copy byte by byte, so a near start repeats bytes.
//
// Records come from base files, which are outside input: the decoder stays
// within the given source and destination and refuses a stream that does not
// fit rather than read or write beyond them.
#ifndef LYR_CORE_LZ_UNPACK_H
#define LYR_CORE_LZ_UNPACK_H

#include <cstddef>
#include <cstdint>

// Called every few control words so a long record keeps the host responsive;
// its result is ignored.
typedef int (*LzYieldFn)(void);

// Negative results of lzUnpack.
enum LzUnpackError {
    LZ_TRUNCATED = -1,     // the stream ends before its end item
    LZ_BAD_DISTANCE = -2,  // a match starts before the first output byte
    LZ_OUTPUT_FULL = -3,   // the output would exceed the destination size
};

// Decoder state, kept in this order.
struct LzUnpackState {
    const uint8_t* source;  // next input byte
    uint8_t* output;        // next output byte
    LzYieldFn yield;        // may be null
    uint16_t control;       // remaining bits of the current control word
    uint8_t bitsLeft;       // bits not yet taken from it
    int32_t countdown;      // control words until the next yield
    const uint8_t* sourceEnd;
    uint8_t* outputStart;
    uint8_t* outputEnd;
};

// Unpacks the stream of sourceSize bytes at source into destination, which
// holds destinationSize bytes (the unpacked size a record announces). Returns
// the number of bytes produced, or a negative LzUnpackError; after a refusal
// the destination holds whatever was decoded before it.
int32_t lzUnpack(const uint8_t* source, size_t sourceSize, uint8_t* destination,
                 size_t destinationSize, LzYieldFn yield = nullptr);

#endif
