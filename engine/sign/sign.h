// Signature check of signed data files: the data, then a run of 64-byte
// signature blocks that ends exactly at the end of the file. Plain C
// interface; every failure is a negative result code.
#ifndef LYR_SIGN_SIGN_H
#define LYR_SIGN_SIGN_H

#include <cstddef>
#include <cstdint>

#include "sign/sign_mont.h"
#include "sign/sign_sha1.h"

enum SignResult {
    SIGN_OK = 0,
    SIGN_BAD_SIGNATURE = -1001,
    SIGN_BAD_KEY = -1002,
    SIGN_NO_MEMORY = -1003,
    SIGN_KEY_VERSION = -1004,
    SIGN_BAD_ARGUMENTS = -1006,
    SIGN_CANNOT_OPEN = -1007,
    SIGN_NO_BLOCK = -1014,
    SIGN_READ_FAILED = -1015,
    SIGN_BUFFER_TOO_SHORT = -1016,
    SIGN_VERIFY_FAILED = -100
};

enum {
    SIGN_BLOCK_SIZE = 64,
    SIGN_MARKER_SIZE = 4,
    SIGN_NAME_SIZE = 22,
    SIGN_TEXT_SIZE = 36,
    SIGN_TAG_SIZE = 2,
    SIGN_S_SIZE = 18,
    SIGN_E_SIZE = 9,
    SIGN_MAX_BLOCKS = 20,
    SIGN_SIGNER_SIZE = 20,
    SIGN_ID_SIZE = 128,
    SIGN_KEY_MIN_SIZE = 35,
    SIGN_KEY_MAX_SIZE = 396,
    SIGN_KEY_MIN_ID = 23,
    SIGN_KEY_NUMBERS = 4,
    SIGN_HASHED_SIZE = SIGN_SIGNER_SIZE + SIGN_ID_SIZE + SIGN_NUM_BYTES,
    SIGN_BUILTIN_KEY_SIZE = 228,
    SIGN_FILE_BUFFER = 8192
};

// The working record of one check, cleared for every key.
struct SignCheckContext {
    SignSha1 dataDigest;  // finished digest of the signed data
    char id[SIGN_ID_SIZE + 1];
    char signer[SIGN_SIGNER_SIZE];
    SignNum keyNumbers[SIGN_KEY_NUMBERS];  // Y0, Y1, Y2 (Montgomery form) and a spare
    uint8_t s[SIGN_S_SIZE];
    uint8_t e[SIGN_E_SIZE];
    uint8_t hashed[SIGN_HASHED_SIZE];
};

// Delivers up to size bytes into buffer; returns the count or -1.
typedef int32_t (*SignReadCallback)(void* handle, void* buffer, int32_t size);

extern "C" {

int32_t Sign_check_file(const char* path, int useBuiltinKey, const void* const* keys,
                        int32_t keyCount, int allKeys);
int32_t Sign_check_call_back(void* handle, void* buffer, int32_t size);
int32_t Sign_check_stream(SignReadCallback read, void* handle, void* buffer, int32_t bufferSize,
                          uint32_t* signedLength, int useBuiltinKey, const void* const* keys,
                          int32_t keyCount, int allKeys);
int32_t Sign_check_buffer(const void* data, int32_t length, int32_t* signedLength,
                          int useBuiltinKey, const void* const* keys, int32_t keyCount,
                          int allKeys);
// Collects the blocks from the end of the data backwards. *count holds the
// capacity of blocks[] on entry and the number found on return.
int32_t Sign_find_blocks(const void* data, int32_t length, const uint8_t** blocks, int32_t* count,
                         int32_t* signedLength);
// 0, 0x80000005 (a signature did not verify) or 0x80000000 (any other failure).
uint32_t Sign_check_file_code(const char* path);

// Reports the built-in key record's size; copies it when the buffer holds it.
int32_t Sign_get_builtin_key(void* buffer, int32_t size, int32_t* sizeOut);
// Makes key (text or binary form) the key the checks use as the built-in
// one; null restores the default. Returns 0 or the error of Sign_load_key.
int32_t Sign_set_builtin_key(const void* key);

int32_t Sign_key_format(const void* key);
int32_t Sign_load_key(SignCheckContext* context, const void* key, int32_t* sizeOut);
int32_t Sign_decode_text(const char* text, int32_t length, void* buffer, int32_t size);
int32_t Sign_encode_text(const void* bytes, int32_t count, char* buffer, int32_t size);

int32_t Sign_update(SignSha1* digest, const void* data, int32_t length);
int32_t Sign_verify(SignCheckContext* context);

// The library's copy routine: 32-bit words front to back, then the rest.
void* Sign_memcpy(void* destination, const void* source, size_t count);

}  // extern "C"

#endif
