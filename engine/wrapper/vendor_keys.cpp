/*
 * Keeps a process-wide list of NUL-terminated key strings and hands them as extra keys to the
 * signature check. Both load and loadTree empty the list and refill it through copyKeys; load
 * checks the file's signature first, while loadTree relies on its caller for that. checkFile lends
 * out pointers to the stored buffers, so the list must not be cleared or reloaded while a check is
 * running.
 */
#include "wrapper/vendor_keys.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <vector>

#include "core/base_file.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "sign/sign.h"
#include "tree/proptree.h"
#include "tree/treestream.h"

namespace vendor_keys {

namespace {

constexpr uint32_t kVendorRootId = 0x1080004;
constexpr uint32_t kKeysNodeId = 0x6A080009;
// More keys than the signature blocks a file may carry cannot all be used.
constexpr uint32_t kMostKeys = 64;
constexpr uint32_t kLongestKey = 4096;

std::vector<char*>& keys() {
    static std::vector<char*> buffers;
    return buffers;
}

void copyKeys(DT_Node* root) {
    if (root == nullptr) return;
    if ((DT_GetNodeId(root, nullptr) & DT_ID_MASK) != kVendorRootId) return;
    const uint32_t path[] = {kKeysNodeId, 0};
    DT_Record* record = DT_GetNodeRecord(root, path);
    if (record == nullptr || (record->id & DT_ID_MASK) != kKeysNodeId) return;
    // With 70 stored items only the first 64 are looked at, and an entry skipped below is not made
    // up for by a later one.
    uint32_t count = DT_GetArrayCount(record);
    if (count > kMostKeys) count = kMostKeys;
    // Both callers clear the list first, so this is room for every key and push_back cannot throw
    // while a fresh buffer has no owner yet.
    keys().reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = DT_GetArrayItem(record, i, nullptr, 0);
        if (size == 0 || size > kLongestKey) continue;
        // One byte more than stored, always NUL: the key parser reads text
        // up to its terminator.
        char* buffer = static_cast<char*>(std::calloc(size + 1, 1));
        if (buffer == nullptr) break;
        if (DT_GetArrayItem(record, i, buffer, size) != size) {
            std::free(buffer);
            continue;
        }
        keys().push_back(buffer);
    }
}

}  // namespace

void load(const char* path) {
    // Emptied before any test, so a load that fails leaves none of the earlier keys in force.
    clear();
    // No extra keys are passed here, so keys loaded earlier cannot vouch for a new vendor file.
    if (path == nullptr || Sign_check_file(path, 1, nullptr, 0, 0) != SIGN_OK) return;
    DT_Node* root = nullptr;
    if (DT_LoadFromFile(path, &root) == 1 && root != nullptr) copyKeys(root);
    // The keys were copied into their own buffers, so they outlive the tree.
    if (root != nullptr) DT_RemoveNode(root, nullptr);
}

void loadTree(DT_Node* root) {
    clear();
    copyKeys(root);
}

void clear() {
    for (char* key : keys()) std::free(key);
    keys().clear();
}

int count() {
    return static_cast<int>(keys().size());
}

int32_t checkFile(const char* path) {
    std::vector<const void*> extra(keys().begin(), keys().end());
    const void* const* list = extra.empty() ? nullptr : extra.data();
    const int32_t count = static_cast<int32_t>(extra.size());
    // The file the engine opened and will load, rather than the name again.
    CachedFile* opened = fileUnderSignatureCheck(path);
    if (opened == nullptr) return Sign_check_file(path, 1, list, count, 0);
    lyrio::FileHandle handle = CachedFile::handle(opened);
    if (handle == lyrio::invalid_handle() || lyrio::seek_file(handle, 0, nullptr, lyrio::ORIGIN_BEGIN) != 0)
        return SIGN_CANNOT_OPEN;
    std::vector<uint8_t> buffer(SIGN_FILE_BUFFER);
    return Sign_check_stream(Sign_check_call_back, handle, buffer.data(), SIGN_FILE_BUFFER, nullptr, 1, list, count,
                             0);
}

}  // namespace vendor_keys
