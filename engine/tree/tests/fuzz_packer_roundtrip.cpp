// Packs arbitrary bytes, written in pieces whose sizes the first input byte
// chooses, and checks that the engine's record decoder restores them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/lz_unpack.h"
#include "tree/packer_record.h"
#include "tree/stream_wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SW_SetMemoryFunctions(std::malloc, std::free);
    size_t piece = 1 + data[0] * 37u;
    std::vector<uint8_t> plain(data + 1, data + size);
    // Repeat the input so matches reach across several windows.
    while (plain.size() < 20000 && !plain.empty() && (data[0] & 1)) plain.insert(plain.end(), data + 1, data + size);

    SW_Manager* manager = SW_CreateManager();
    SW_RegisterRawDataWriter(manager);
    SW_RegisterPackerWriter(manager);  // runs first: no raw-data header inside the packed data
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenWriteChain(manager, collectWritten, &entry);
    if (chain == nullptr) __builtin_trap();
    std::vector<uint8_t> packed;
    SW_Context context{chain, &packed};
    int32_t count = 0;
    for (size_t at = 0; at < plain.size(); at += piece) {
        size_t n = plain.size() - at < piece ? plain.size() - at : piece;
        if (!entry(plain.data() + at, int32_t(n), &count, &context)) __builtin_trap();
    }
    if (!entry(nullptr, -1, &count, &context)) __builtin_trap();
    SW_ReleaseManager(chain);
    SW_ReleaseManager(manager);

    const size_t headers = 18;  // raw-data header, packer header and parameters
    if (packed.size() < headers) __builtin_trap();
    std::vector<uint8_t> restored(plain.size() + 1);
    int32_t n = lzUnpack(packed.data() + headers, packed.size() - headers, restored.data(), restored.size());
    if (n != int32_t(plain.size()) || (n > 0 && std::memcmp(restored.data(), plain.data(), plain.size()) != 0))
        __builtin_trap();
    return 0;
}
