// Vendor tree streams of any shape: the keys are copied out within their bounds or
// not at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tree/proptree.h"
#include "tree/treestream.h"
#include "wrapper/vendor_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool hooks = (DT_SetMemoryFunctions(std::malloc, std::free), true);
    (void)hooks;
    if (size == 0 || size > 0x100000) return 0;
    std::vector<uint8_t> copy(data, data + size);
    DT_Node* root = DT_LoadFromStream(nullptr, copy.data(), static_cast<uint32_t>(size), nullptr);
    vendor_keys::loadTree(root);
    vendor_keys::clear();
    if (root != nullptr) DT_RemoveNode(root, nullptr);
    return 0;
}
