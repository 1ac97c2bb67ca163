// The front ends over data in memory and streamed data, and the key trial
// they share.
#include <cstdlib>
#include <cstring>

#include "sign/sign.h"
#include "sign/sign_blocks.h"

namespace {

// Keys to try: the built-in key when asked for, then the caller's list.
int32_t checkKeyArguments(int useBuiltinKey, const void* const* keys, int32_t keyCount) {
    // A null list with a positive count passes when the built-in key is used; tryKeys then takes
    // the count as 0.
    if (keyCount < 0 || (keys != nullptr && keyCount == 0)) return SIGN_BAD_ARGUMENTS;
    if (!useBuiltinKey && (keys == nullptr || keyCount == 0)) return SIGN_BAD_ARGUMENTS;
    return SIGN_OK;
}

// Compares the 22 name bytes after the marker with the start of the key's id. Sign_load_key
// demands an id of at least 23 bytes, so the comparison never runs into the zero padding. The
// first match in array order is taken.
const uint8_t* blockFor(const SignCheckContext* context, const uint8_t* const* blocks, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (std::memcmp(blocks[i] + SIGN_MARKER_SIZE, context->id, SIGN_NAME_SIZE) == 0) return blocks[i];
    return nullptr;
}

// With allKeys, each key needs a block of its name that verifies, and the first failure ends the
// trial. Without it one verified key is enough, and a key that has no block or fails just passes
// the turn to the next.
int32_t tryKeys(SignCheckContext* context, const SignSha1* dataDigest, const uint8_t* const* blocks,
                int32_t blockCount, int useBuiltinKey, const void* const* keys, int32_t keyCount,
                int allKeys) {
    uint8_t builtin[SIGN_KEY_MAX_SIZE];
    if (useBuiltinKey) Sign_get_builtin_key(builtin, sizeof(builtin), nullptr);
    if (keys == nullptr) keyCount = 0;
    // Index -1 stands for the built-in key, which puts it ahead of the caller's list in both
    // loops.
    const int32_t first = useBuiltinKey ? -1 : 0;
    // Every key record is checked before any signature is tried.
    for (int32_t k = first; k < keyCount; ++k) {
        const void* key = k < 0 ? builtin : keys[k];
        if (key == nullptr) return SIGN_BAD_ARGUMENTS;
        int32_t result = Sign_load_key(context, key, nullptr);
        if (result != SIGN_OK) return result;
    }
    bool someBlock = false;
    for (int32_t k = first; k < keyCount; ++k) {
        const void* key = k < 0 ? builtin : keys[k];
        // Clearing removes what the previous key left behind, but also the data digest, which is
        // why it is copied in again on each turn.
        std::memset(context, 0, sizeof(*context));
        context->dataDigest = *dataDigest;
        int32_t result = Sign_load_key(context, key, nullptr);
        if (result != SIGN_OK) return result;

        const uint8_t* block = blockFor(context, blocks, blockCount);
        if (block == nullptr) {
            if (allKeys) return SIGN_NO_BLOCK;
            continue;
        }
        someBlock = true;
        // The 36 text characters carry 6 bits each, 216 bits or 27 bytes: 18 for s, then 9 for e.
        uint8_t signature[SIGN_S_SIZE + SIGN_E_SIZE] = {0};
        Sign_decode_text(reinterpret_cast<const char*>(block) + SIGN_MARKER_SIZE + SIGN_NAME_SIZE,
                         SIGN_TEXT_SIZE, signature, sizeof(signature));
        std::memcpy(context->s, signature, SIGN_S_SIZE);
        std::memcpy(context->e, signature + SIGN_S_SIZE, SIGN_E_SIZE);
        bool passed = Sign_verify(context) == SIGN_OK;
        if (allKeys && !passed) return SIGN_BAD_SIGNATURE;
        if (!allKeys && passed) return SIGN_OK;
    }
    if (allKeys) return SIGN_OK;
    // A bad signature means some key had its block but none verified; no block means that no key's
    // name was found at all.
    return someBlock ? SIGN_BAD_SIGNATURE : SIGN_NO_BLOCK;
}

}  // namespace

int32_t Sign_check_buffer(const void* data, int32_t length, int32_t* signedLength, int useBuiltinKey,
                          const void* const* keys, int32_t keyCount, int allKeys) {
    if (data == nullptr || length <= 0) return SIGN_BAD_ARGUMENTS;
    int32_t result = checkKeyArguments(useBuiltinKey, keys, keyCount);
    if (result != SIGN_OK) return result;
    const uint8_t* blocks[SIGN_MAX_BLOCKS];
    int32_t count = SIGN_MAX_BLOCKS;
    int32_t signedBytes = length;
    Sign_find_blocks(data, length, blocks, &count, &signedBytes);
    // Set before the keys are tried, so the caller gets it even when the check fails; without any
    // block it equals the full length.
    if (signedLength != nullptr) *signedLength = signedBytes;
    if (count == 0) return SIGN_NO_BLOCK;
    SignCheckContext* context = static_cast<SignCheckContext*>(std::malloc(sizeof(SignCheckContext)));
    if (context == nullptr) return SIGN_NO_MEMORY;
    SignSha1 digest;
    Sign_update(&digest, data, signedBytes);
    result = tryKeys(context, &digest, blocks, count, useBuiltinKey, keys, keyCount, allKeys);
    std::free(context);
    return result;
}

// A null `read` means the buffer itself holds the whole data, bufferSize bytes long. *signedLength
// is written only once reading has succeeded.
int32_t Sign_check_stream(SignReadCallback read, void* handle, void* buffer, int32_t bufferSize,
                          uint32_t* signedLength, int useBuiltinKey, const void* const* keys,
                          int32_t keyCount, int allKeys) {
    if (bufferSize <= SIGN_BLOCK_SIZE) return SIGN_BUFFER_TOO_SHORT;
    if (buffer == nullptr) return SIGN_BAD_ARGUMENTS;
    int32_t result = checkKeyArguments(useBuiltinKey, keys, keyCount);
    if (result != SIGN_OK) return result;
    // Must outlive tryKeys, since the block pointers lead into the collector's tail.
    SignBlockCollector* collector = static_cast<SignBlockCollector*>(std::malloc(sizeof(SignBlockCollector)));
    SignCheckContext* context = static_cast<SignCheckContext*>(std::malloc(sizeof(SignCheckContext)));
    if (collector == nullptr || context == nullptr) {
        // Either pointer may be null here, which free accepts.
        std::free(collector);
        std::free(context);
        return SIGN_NO_MEMORY;
    }
    Sign_collector_start(collector);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if (read == nullptr) {
        Sign_collector_feed(collector, bytes, bufferSize);
    } else {
        for (;;) {
            int32_t got = read(handle, buffer, bufferSize);
            // A count above the buffer size must be refused before the feed, which would read past
            // the buffer.
            if (got < 0 || got > bufferSize) {
                result = SIGN_READ_FAILED;
                break;
            }
            Sign_collector_feed(collector, bytes, got);
            // Data that exactly fills its chunks needs one more read: 16384 bytes through an
            // 8192-byte buffer arrive as 8192, 8192 and 0, and the collector ignores the 0.
            if (got < bufferSize) break;  // a short chunk is the last one
        }
    }
    if (result == SIGN_OK) {
        uint32_t signedBytes = 0;
        int32_t count = Sign_collector_finish(collector, &signedBytes);
        if (signedLength != nullptr) *signedLength = signedBytes;
        result = count == 0 ? SIGN_NO_BLOCK
                            : tryKeys(context, &collector->digest, collector->blocks, count, useBuiltinKey,
                                      keys, keyCount, allKeys);
    }
    std::free(context);
    std::free(collector);
    return result;
}
