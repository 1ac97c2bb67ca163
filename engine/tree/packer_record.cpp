#include "tree/packer_record.h"

#include <limits>

#include "tree/stream_internal.h"

namespace {

// The packer registered after the raw-data writer runs first, so the data
// reaches it without a raw-data header; the raw-data writer then puts its
// header in front of the packer's, and both are cut off.
const size_t kHeaders = kSwHeaderSize + kSwHeaderSize + 6;

}  // namespace

int collectWritten(void* data, int32_t length, int32_t* count, SW_Context* context) {
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(context->end);
    *count = 0;
    if (data == nullptr) return 1;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    out->insert(out->end(), in, in + length);
    *count = length;
    return 1;
}

bool packRecord(const uint8_t* data, size_t size, std::vector<uint8_t>& packed) {
    packed.clear();
    if (size > size_t(std::numeric_limits<int32_t>::max()) || (data == nullptr && size > 0)) return false;
    SW_Manager* manager = SW_CreateManager();
    if (manager == nullptr) return false;
    bool ok = SW_RegisterRawDataWriter(manager) && SW_RegisterPackerWriter(manager);
    SW_Operation entry = nullptr;
    SW_Manager* chain = ok ? SW_OpenWriteChain(manager, collectWritten, &entry) : nullptr;
    if (chain != nullptr) {
        SW_Context context{chain, &packed};
        int32_t count = 0;
        if (size > 0) ok = entry(const_cast<uint8_t*>(data), int32_t(size), &count, &context) == 1;
        ok = ok && entry(nullptr, -1, &count, &context) == 1;
        SW_ReleaseManager(chain);
    } else {
        ok = false;
    }
    SW_ReleaseManager(manager);
    if (!ok || packed.size() < kHeaders) {
        packed.clear();
        return false;
    }
    packed.erase(packed.begin(), packed.begin() + long(kHeaders));
    return true;
}
