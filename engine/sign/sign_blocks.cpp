/*
 * Locates the 64-byte signature blocks that close the data, and with them the end of the signed
 * bytes. Memory and streamed data share one backward scan. A collector must be started, fed the
 * chunks in file order and finished once; it holds back the newest 1280 bytes, because any of them
 * may still prove to be blocks, and digests older bytes as they are pushed out.
 */
#include "sign/sign_blocks.h"

#include <cstring>

#include "sign/sign_format.h"

int32_t Sign_scan_blocks(const uint8_t* data, int32_t length, int32_t firstStart, const uint8_t** blocks,
                         int32_t capacity, int32_t* runStart) {
    int32_t found = 0;
    // Data shorter than one block makes this negative, so with a firstStart of 0 or more nothing
    // is read.
    int32_t at = length - SIGN_BLOCK_SIZE;
    *runStart = length;
    while (at >= firstStart && found < capacity && Sign_is_block(data + at)) {
        blocks[found++] = data + at;
        *runStart = at;
        at -= SIGN_BLOCK_SIZE;
    }
    return found;
}

int32_t Sign_find_blocks(const void* data, int32_t length, const uint8_t** blocks, int32_t* count,
                         int32_t* signedLength) {
    if (data == nullptr || length < 1 || blocks == nullptr || count == nullptr || *count < 1)
        return SIGN_BAD_ARGUMENTS;
    int32_t runStart = length;
    // A block may not start at the first byte: the signed data is never empty.
    *count = Sign_scan_blocks(static_cast<const uint8_t*>(data), length, 1, blocks, *count, &runStart);
    if (signedLength != nullptr) *signedLength = runStart;
    return SIGN_OK;
}

void Sign_collector_start(SignBlockCollector* c) {
    Sign_sha1_start(&c->digest);
    c->total = 0;
    c->tailLength = 0;
    c->blockCount = 0;
}

void Sign_collector_feed(SignBlockCollector* c, const uint8_t* data, int32_t length) {
    const int32_t keep = int32_t(sizeof(c->tail));
    if (length <= 0) return;
    c->total += uint32_t(length);
    if (length >= keep) {
        Sign_sha1_feed_chunks(&c->digest, c->tail, c->tailLength);
        Sign_sha1_feed_chunks(&c->digest, data, length - keep);
        std::memcpy(c->tail, data + (length - keep), size_t(keep));
        c->tailLength = keep;
        return;
    }
    // With 1000 bytes held and 500 arriving, 220 are digested, 780 move to the front and the tail
    // is full again at 1280. The digest must come before the move overwrites those bytes.
    int32_t excess = c->tailLength + length - keep;
    if (excess > 0) {
        Sign_sha1_feed_chunks(&c->digest, c->tail, excess);
        std::memmove(c->tail, c->tail + excess, size_t(c->tailLength - excess));
        c->tailLength -= excess;
    }
    std::memcpy(c->tail + c->tailLength, data, size_t(length));
    c->tailLength += length;
}

int32_t Sign_collector_finish(SignBlockCollector* c, uint32_t* signedLength) {
    // The tail starts the data only when nothing was digested before it.
    bool tailStartsData = c->total == uint32_t(c->tailLength);
    const uint8_t* backwards[SIGN_MAX_BLOCKS];
    int32_t runStart = c->tailLength;
    int32_t found = Sign_scan_blocks(c->tail, c->tailLength, tailStartsData ? 1 : 0, backwards,
                                     SIGN_MAX_BLOCKS, &runStart);
    Sign_sha1_feed_chunks(&c->digest, c->tail, runStart);
    Sign_sha1_finish(&c->digest);
    // The scan meets the last block first, so the order is turned round here. The pointers lead
    // into the collector's own tail and last only as long as it does.
    for (int32_t i = 0; i < found; ++i) c->blocks[i] = backwards[found - 1 - i];
    c->blockCount = found;
    if (signedLength != nullptr) *signedLength = c->total - uint32_t(c->tailLength - runStart);
    return found;
}
