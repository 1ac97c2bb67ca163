// The reading chain of a memory image over arbitrary bytes: every reader
// registered, reads of sizes picked by the first input byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tree/stream_wrapper.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int readSource(void* data, int32_t length, int32_t* count, SW_Context* context) {
    Source* source = static_cast<Source*>(context->end);
    *count = 0;
    if (data == nullptr || length <= 0) return 1;
    size_t take = source->size - source->pos;
    if (take > size_t(length)) take = size_t(length);
    if (take > 0) std::memcpy(data, source->data + source->pos, take);
    source->pos += take;
    *count = int32_t(take);
    return 1;
}

// Packed data may expand a lot; the fuzzer needs no more of it.
const size_t kMaxOutput = size_t(4) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SW_SetMemoryFunctions(std::malloc, std::free);
    static const int32_t readSizes[] = {1, 2, 7, 64, 1000, 4096, 65536, 300000};
    int32_t readSize = readSizes[data[0] % 8];
    std::vector<uint8_t> input(data + 1, data + size);  // exactly sized for the sanitizer

    SW_Manager* manager = SW_CreateManager();
    if (manager == nullptr) __builtin_trap();
    SW_RegisterCrcCheckerReader(manager);
    SW_RegisterEncrypterReader(manager);
    SW_RegisterPackerReader(manager);
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenReadChain(manager, readSource, &entry);
    if (chain == nullptr) __builtin_trap();
    Source source{input.data(), input.size(), 0};
    SW_Context context{chain, &source};
    std::vector<uint8_t> buffer(static_cast<size_t>(readSize));
    size_t total = 0;
    for (;;) {
        int32_t count = 0;
        if (!entry(buffer.data(), readSize, &count, &context)) break;
        if (count < 0 || count > readSize) __builtin_trap();
        if (count == 0) break;
        total += size_t(count);
        if (total > kMaxOutput) break;
    }
    SW_ReleaseManager(chain);
    SW_ReleaseManager(manager);
    return 0;
}
