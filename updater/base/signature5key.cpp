/*
 * Keeps one process-wide key record and hands it to the buffer and file signature checks, which
 * ask for the built-in key instead while that record is empty.
 */
#include "base/signature5key.h"

#include "sign/sign.h"

namespace VXUPD {

namespace {

std::string g_Signature5Key;

}  // namespace

bool setSignature5Key(const std::string& key) {
    std::string record = key;
    if (!record.empty()) {
        // The check reads a binary record as far as the largest one reaches.
        if (record.size() < size_t(SIGN_KEY_MAX_SIZE)) record.resize(SIGN_KEY_MAX_SIZE, '\0');
        SignCheckContext context;
        int32_t size = 0;
        if (Sign_load_key(&context, record.data(), &size) != SIGN_OK) return false;
    }
    // Reached after a successful load or for an empty key, so the stored record is either empty or
    // padded to at least SIGN_KEY_MAX_SIZE bytes.
    g_Signature5Key = record;
    return true;
}

int32_t checkSignature5Data(const void* data, int32_t length, int32_t* signedLength) {
    const void* key = g_Signature5Key.empty() ? nullptr : g_Signature5Key.data();
    return Sign_check_buffer(data, length, signedLength, key ? 0 : 1, key ? &key : nullptr, key ? 1 : 0, 0);
}

int32_t checkSignature5Path(const char* path) {
    const void* key = g_Signature5Key.empty() ? nullptr : g_Signature5Key.data();
    return Sign_check_file(path, key ? 0 : 1, key ? &key : nullptr, key ? 1 : 0, 0);
}

}  // namespace VXUPD
