// Key records: format detection, loading into a check context, and the
// built-in key, which an installation may replace by its own.
#include <cstring>

#include "sign/sign.h"
#include "sign/sign_format.h"
#include "sign/sign_params.h"

namespace {

enum {
    TAG_SIZE = 4,
    // Characters of the longest text whose decoded form still fits a record.
    MAX_KEY_TEXT = (SIGN_KEY_MAX_SIZE * 8) / 6,
    OFFSET_SIZE = 4,
    OFFSET_VERSION = 6,
    OFFSET_ID_LENGTH = 10,
    OFFSET_ID = 12
};

uint32_t readLE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The built-in key: the default record, or the one the installation set.
uint8_t g_builtinKey[SIGN_KEY_MAX_SIZE];
int32_t g_builtinSize = 0;  // 0: the default

// Finds the binary record of a key. A text key is decoded into `decoded`;
// `available` then bounds the record, otherwise the caller vouches for it.
int32_t recordOf(const void* key, uint8_t decoded[SIGN_KEY_MAX_SIZE], const uint8_t** record,
                 int32_t* available) {
    if (Sign_key_format(key) <= 0) {
        *record = static_cast<const uint8_t*>(key);
        *available = SIGN_KEY_MAX_SIZE;
        return SIGN_OK;
    }
    const char* text = static_cast<const char*>(key) + TAG_SIZE;
    // The terminator is outside the alphabet, so this stays inside the text.
    int32_t length = 0;
    while (length <= MAX_KEY_TEXT && std::strchr(kSignAlphabet, text[length]) != nullptr &&
           text[length] != '\0')
        ++length;
    if (length > MAX_KEY_TEXT) return SIGN_BAD_KEY;
    *available = Sign_decode_text(text, length, decoded, SIGN_KEY_MAX_SIZE);
    *record = decoded;
    return SIGN_OK;
}

}  // namespace

int32_t Sign_key_format(const void* key) {
    if (key == nullptr) return SIGN_BAD_ARGUMENTS;
    // Byte by byte: a short text key ends at its terminator, which differs.
    const char* p = static_cast<const char*>(key);
    for (int i = 0; i < TAG_SIZE - 1; ++i)
        if (p[i] != "000"[i]) return 0;
    return p[TAG_SIZE - 1] == '1' ? 1 : p[TAG_SIZE - 1] == '2' ? 2 : 0;
}

int32_t Sign_load_key(SignCheckContext* context, const void* key, int32_t* sizeOut) {
    if (context == nullptr || key == nullptr) return SIGN_BAD_ARGUMENTS;
    uint8_t decoded[SIGN_KEY_MAX_SIZE];
    const uint8_t* record = nullptr;
    int32_t available = 0;
    int32_t result = recordOf(key, decoded, &record, &available);
    if (result != SIGN_OK) return result;
    if (available < OFFSET_ID) return SIGN_BAD_KEY;

    int32_t size = int32_t(readLE(record + OFFSET_SIZE, 2));
    if (size < SIGN_KEY_MIN_SIZE || size > SIGN_KEY_MAX_SIZE || size > available) return SIGN_BAD_KEY;
    uint32_t sum = 0;
    for (int32_t i = OFFSET_SIZE; i < size; ++i) sum += record[i];
    if (sum != readLE(record, 4)) return SIGN_BAD_KEY;
    if (int32_t(readLE(record + OFFSET_VERSION, 4)) > 1) return SIGN_KEY_VERSION;
    int32_t idLength = int32_t(readLE(record + OFFSET_ID_LENGTH, 2));
    if (idLength < SIGN_KEY_MIN_ID || idLength > SIGN_ID_SIZE || OFFSET_ID + idLength > size)
        return SIGN_BAD_KEY;
    if (sizeOut != nullptr) *sizeOut = size;

    std::memset(context->id, 0, sizeof(context->id));
    std::memcpy(context->id, record + OFFSET_ID, size_t(idLength));
    std::memcpy(context->signer, kSignSignerText, SIGN_SIGNER_SIZE);
    std::memset(context->keyNumbers, 0, sizeof(context->keyNumbers));
    int32_t at = OFFSET_ID + idLength;
    for (int n = 0; n < SIGN_KEY_NUMBERS && at < size; ++n) {
        int32_t take = size - at < SIGN_NUM_BYTES ? size - at : SIGN_NUM_BYTES;
        Sign_num_from_bytes(&context->keyNumbers[n], record + at, size_t(take));
        at += take;
    }
    return SIGN_OK;
}

int32_t Sign_get_builtin_key(void* buffer, int32_t size, int32_t* sizeOut) {
    const uint8_t* key = g_builtinSize != 0 ? g_builtinKey : kSignDefaultKey;
    int32_t keySize = g_builtinSize != 0 ? g_builtinSize : SIGN_BUILTIN_KEY_SIZE;
    if (sizeOut != nullptr) *sizeOut = keySize;
    if (buffer == nullptr) return SIGN_OK;
    if (size < keySize) return SIGN_BUFFER_TOO_SHORT;
    std::memcpy(buffer, key, size_t(keySize));
    return SIGN_OK;
}

int32_t Sign_set_builtin_key(const void* key) {
    if (key == nullptr) {
        g_builtinSize = 0;
        return SIGN_OK;
    }
    SignCheckContext check;
    int32_t size = 0;
    int32_t result = Sign_load_key(&check, key, &size);
    if (result != SIGN_OK) return result;
    uint8_t decoded[SIGN_KEY_MAX_SIZE];
    const uint8_t* record = nullptr;
    int32_t available = 0;
    recordOf(key, decoded, &record, &available);
    std::memcpy(g_builtinKey, record, size_t(size));
    g_builtinSize = size;
    return SIGN_OK;
}
