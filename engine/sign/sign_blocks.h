// Finding the run of signature blocks at the end of signed data, in memory
// or while the data streams past.
#ifndef LYR_SIGN_BLOCKS_H
#define LYR_SIGN_BLOCKS_H

#include <cstdint>

#include "sign/sign.h"

// Walks back from the end of data[0..length) in 64-byte steps while the
// 64 bytes there form a block, up to `capacity`; a block must start at
// `firstStart` or later. Returns the count; *runStart is the offset of the last block found.
int32_t Sign_scan_blocks(const uint8_t* data, int32_t length, int32_t firstStart, const uint8_t** blocks,
                         int32_t capacity, int32_t* runStart);

// Streamed data: everything but the last SIGN_MAX_BLOCKS blocks' worth of
// bytes is digested as it arrives; the tail decides where the run starts.
// The outcome equals that of the in-memory search over the whole data.
struct SignBlockCollector {
    SignSha1 digest;
    uint32_t total;
    int32_t tailLength;
    uint8_t tail[SIGN_MAX_BLOCKS * SIGN_BLOCK_SIZE];
    const uint8_t* blocks[SIGN_MAX_BLOCKS];  // into tail, in file order
    int32_t blockCount;
};

void Sign_collector_start(SignBlockCollector* c);
void Sign_collector_feed(SignBlockCollector* c, const uint8_t* data, int32_t length);
// Finishes the digest of the signed data and fills blocks; returns the count.
int32_t Sign_collector_finish(SignBlockCollector* c, uint32_t* signedLength);

#endif
