// Fuzz target over key records and signed data: the input is a 16-bit key
// length, the key bytes, then the data. The streamed check must agree with
// the in-memory check for every chunk size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sign/sign.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int32_t readSource(void* handle, void* buffer, int32_t size) {
    Source* s = static_cast<Source*>(handle);
    size_t take = s->size - s->position < size_t(size) ? s->size - s->position : size_t(size);
    std::memcpy(buffer, s->data + s->position, take);
    s->position += take;
    return int32_t(take);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 3) return 0;
    size_t keyLength = (input[0] | size_t(input[1]) << 8) % 700;
    int32_t chunk = 65 + input[2] % 200;
    input += 3;
    size -= 3;
    if (keyLength > size) keyLength = size;

    // The key as a binary record (readable up to the largest record size)
    // and as NUL-terminated text.
    std::vector<uint8_t> record(SIGN_KEY_MAX_SIZE + keyLength, 0);
    std::memcpy(record.data(), input, keyLength);
    std::vector<char> text(keyLength + 1, '\0');
    std::memcpy(text.data(), input, keyLength);
    SignCheckContext context;
    int32_t keySize = 0;
    // Keys that load take part in the checks below; others end them at once.
    std::vector<const void*> keys;
    if (Sign_load_key(&context, record.data(), &keySize) == SIGN_OK) keys.push_back(record.data());
    // Untagged keys are binary records, which the caller must hand in whole.
    if (Sign_key_format(text.data()) > 0) {
        if (Sign_load_key(&context, text.data(), &keySize) == SIGN_OK) keys.push_back(text.data());
        Sign_set_builtin_key(text.data());
        Sign_set_builtin_key(nullptr);
    }

    const uint8_t* data = input + keyLength;
    const size_t dataSize = size - keyLength;
    uint8_t decoded[64];
    Sign_decode_text(reinterpret_cast<const char*>(data), int32_t(dataSize), decoded, int32_t(chunk % 64));
    if (dataSize == 0) return 0;

    const void* const* keyList = keys.empty() ? nullptr : keys.data();
    const int32_t keyCount = int32_t(keys.size());
    for (int allKeys = 0; allKeys < 2; ++allKeys) {
        int32_t bufferSigned = -1;
        int32_t bufferResult = Sign_check_buffer(data, int32_t(dataSize), &bufferSigned, 1, keyList, keyCount, allKeys);
        Source source{data, dataSize, 0};
        std::vector<uint8_t> buffer(size_t(chunk), 0);
        uint32_t streamSigned = 0;
        int32_t streamResult = Sign_check_stream(readSource, &source, buffer.data(), chunk, &streamSigned, 1,
                                                 keyList, keyCount, allKeys);
        if (streamResult != bufferResult || streamSigned != uint32_t(bufferSigned)) std::abort();
    }
    return 0;
}
