// Feeds arbitrary bytes to the tree stream reader (whole, and through a
// callback in small chunks) and to the memory image loader.
#include "tree/treestream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Hands out at most 7 bytes a call, less than the 13-byte work buffer, so a refill may need
// several calls. At the end it succeeds with a count of 0.
int chunks(void* data, int32_t length, int32_t* count, SW_Context* context) {
    auto* source = static_cast<Source*>(context->end);
    size_t n = std::min({static_cast<size_t>(length), source->size - source->at, size_t(7)});
    std::memcpy(data, source->data + source->at, n);
    source->at += n;
    *count = static_cast<int32_t>(n);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int hooked = DT_SetMemoryFunctions(std::malloc, std::free);
    (void)hooked;
    if (size > 0x100000) return 0;
    std::vector<uint8_t> copy(data, data + size);
    // The extra zero gives empty input a valid byte, passed as length 1; otherwise it lies just
    // past the stated length. The copy is needed because the fuzzer's input must not be modified.
    copy.push_back(0);
    DT_RemoveNode(DT_LoadFromStream(nullptr, copy.data(), static_cast<uint32_t>(size ? size : 1), nullptr), nullptr);

    Source source{data, size, 0};
    SW_Context context{nullptr, &source};
    DT_StreamOptions options{};
    options.callback = chunks;
    options.context = &context;
    uint8_t work[13];
    DT_RemoveNode(DT_LoadFromStream(&options, work, sizeof work, nullptr), nullptr);

    // Starts null so the removal below has a defined pointer even if the load stores nothing.
    DT_Node* root = nullptr;
    DT_LoadFromMemory(data, static_cast<uint32_t>(size), &root);
    DT_RemoveNode(root, nullptr);
    return 0;
}
