/*
 * Turns result codes into fixed English messages by a linear search of one constant table.
 * qvslKnownText does the search and answers null for a code without an entry; qvslResultText
 * builds on it and puts the number into the message instead, so its callers get a readable string
 * whatever the code.
 */
#include "qvsl_text.h"

#include "qvsl.h"

namespace VXUPD {

namespace {

struct CodeText {
    uint32_t code;
    const char* text;
};

// The order of the entries has no meaning for the lookup, but if a code were entered twice the
// first entry would win.
const CodeText kTexts[] = {
    {QVSL_SUCCESS, "success"},
    {QVSL_NOT_INITIALIZED, "not initialized"},
    {QVSL_OBJECT_NOT_INITIALIZED, "Object is not initialized"},
    {QVSL_SIGNATURE_NOT_FOUND, "Signature is not found"},
    {QVSL_FAILED_TO_OPEN_FILE, "Failed to open file"},
    {QVSL_INVALID_REGISTRY_VERSION, "Invalid registry file version"},
    {QVSL_OBJECT_NOT_EQUAL, "Object is not equal"},
    {QVSL_FAILED_TO_WRITE_REGISTRY_FILE, "Failed to write registry file"},
    {QVSL_SIGNATURE_NOT_VALID, "Signature is not valid"},
    {QVSL_FAILED_TO_OPEN_REGISTRY_FILE, "Failed to open registry file"},
    {QVSL_KEY_NOT_FOUND, "Key is not found"},
    {QVSL_INVALID_REGISTRY_OBJECT_TYPE, "Invalid registry file object type"},
    {QVSL_SIZE_INVALID, "Size is invalid"},
    {QVSL_INVALID_PARAMETER, "Invalid parameter"},
    {QVSL_FAILED_TO_CREATE_SIGNATURE, "Failed to create signature"},
    {QVSL_FAILED_TO_CREATE_REGISTRY_FILE, "Failed to create registry file"},
    {QVSL_DATA_PROCESSING_ERROR, "Data processing error"},
    {QVSL_NOT_CHECKED_YET, "Object has not been checked yet"},
    {QVSL_FAILED_TO_CALCULATE_HASH, "Failed to calculate object hash"},
    {QVSL_REGISTRY_NOT_FOUND, "Registry is not found"},
    {QVSL_CALLBACK_READ_ERROR, "Callback read error"},
    {QVSL_HASH_NOT_FOUND, "Hash is not found"},
    {QVSL_UNKNOWN_ERROR, "Unknown error"},
    {QVSL_CRYPTO_LIBRARY_ERROR, "Crypto library error"},
    {QVSL_OBJECT_NOT_FOUND, "Object is not found"},
    {QVSL_INVALID_REGISTRY_FILE, "Invalid registry file"},
    {QVSL_ERROR_PROCESSING_OBJECT_LIST, "Error while processing object list"},
    {QVSL_MORE_THAN_ONE_KEY, "More then one key"},
    {QVSL_FAILED_TO_WRITE_REGISTRY_TO_MEMORY, "Failed to write registry to memory"},
    {QVSL_PROPERTY_NOT_FOUND, "Property is not found"},
    {QVSL_ANOTHER_SIGNATURE_FOUND, "Another signature is found"},
    {QVSL_INVALID_BUFFER, "Invalid buffer"},
    {QVSL_ANOTHER_BASE_REGISTRY, "Another base registry found"},
    {QVSL_INVALID_OBJECT_TYPE, "Invalid object type"},
    {QVSL_REGISTRY_SET_NOT_INITIALIZED, "Registry set is not initialized"},
    {QVSL_CANNOT_READ_REGISTRY_FILE, "Can not read registry file"},
};

}  // namespace

// The pointer leads to a string literal: it stays valid for the whole run and must not be freed.
const char* qvslKnownText(uint32_t code) {
    for (const CodeText& entry : kTexts)
        if (entry.code == code) return entry.text;
    return nullptr;
}

// The null test has to come first, since a std::string must not be built from a null pointer. The
// number is printed unsigned, so an unlisted code with all bits set would read 4294967295 and not
// -1.
std::string qvslResultText(uint32_t code) {
    if (const char* text = qvslKnownText(code)) return text;
    return "Unknown Qvsl code " + std::to_string(code);
}

}  // namespace VXUPD
