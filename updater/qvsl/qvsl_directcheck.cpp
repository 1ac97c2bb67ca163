// Checks outside the registry set: object hashes of single files and
// buffers, inside signatures against given keys or one registry's keys, and
// lookups in one registry file.
#include <cstring>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_model.h"
#include "qvsl_set.h"

using namespace VXUPD::qvsl;

namespace {

// These calls decide on the spot, without a prepared registry set: contents, keys or one registry
// are read during the call itself. Hashing and signature checks run on scratch lists or on copies
// of nodes, so that the caller's objects end up with outcomes but no cached hashes. The two calls
// that walk a caller's list mark its objects through accept and reject and let overall sum them
// up. QVSL_CheckFileUsingRegistry handles a single file instead and shares the library's record of
// verified hashes, which it consults first and extends after a success.
constexpr uint32_t kHashSize = 32;

// A size below 32 only asks for the size.
bool sizeQuery(void** hash, uint32_t* size) {
    // A null *hash asks for an allocated block, so it is no size query whatever *size holds. A
    // caller's buffer with *size 16 gets *size 32 and true, and no hash is computed; with 32 or
    // more the real work follows.
    if (*hash == nullptr || *size >= kHashSize) return false;
    *size = kHashSize;
    return true;
}

uint32_t handOut(const uint8_t digest[kHashSize], void** hash, uint32_t* size) {
    if (*hash == nullptr) {
        *hash = QVSLAllocator(kHashSize);
        if (*hash == nullptr) return QVSL_DATA_PROCESSING_ERROR;
    }
    // A buffer of the caller's has room here because sizeQuery has already turned away the smaller
    // ones. A block allocated above passes to the caller, who frees it with QVSLLiberator.
    std::memcpy(*hash, digest, kHashSize);
    *size = kHashSize;
    return QVSL_SUCCESS;
}

// The hash of an object of a scratch list, handed out.
uint32_t hashOf(DT_Node* library, DT_Node* scratch, DT_Node* object, void** hash, uint32_t* size) {
    // Adding the object failed, and the scratch list holds the reason.
    if (object == nullptr) return QVSL_ParList_GetResult(scratch);
    uint8_t digest[kHashSize];
    uint32_t code = objectHash(library, object, digest);
    return code == QVSL_SUCCESS ? handOut(digest, hash, size) : code;
}

// The hash of a caller's object, computed on a copy so that nothing cached
// stays on the object.
uint32_t hashOfCopy(DT_Node* library, DT_Node* object, uint8_t digest[kHashSize]) {
    DT_Node* copy = DT_CopyNode(nullptr, nullptr, object, DT_COPY_NO_CHILDREN);
    if (copy == nullptr) return QVSL_DATA_PROCESSING_ERROR;
    uint32_t code = objectHash(library, copy, digest);
    DT_RemoveNode(copy, nullptr);
    return code;
}

void accept(DT_Node* object, uint32_t signatureType) {
    // Acceptance shows as a signature type without a stored result: type 1 for a hash found in a
    // registry file, type 2 for a verified inside signature.
    DT_RemovePropById(object, nullptr, kResultId);
    setUserNumber(object, QVSL_PROP_SIGNATURE_TYPE, signatureType);
}

// A signature type left from an earlier acceptance never outlives a failure.
void reject(DT_Node* object, uint32_t code) {
    setResult(object, code);
    DT_RemovePropById(object, nullptr, userPropId(QVSL_PROP_SIGNATURE_TYPE));
}

// The call's result over the objects it decided on.
uint32_t overall(size_t objects, size_t accepted) {
    // An empty selection is no success, since nothing was checked. With three objects, three
    // accepted give success and two accepted give the list error; the reason for a single failure
    // stands on the object.
    if (objects == 0) return QVSL_OBJECT_NOT_FOUND;
    return accepted == objects ? QVSL_SUCCESS : QVSL_ERROR_PROCESSING_OBJECT_LIST;
}

bool isSignedObject(DT_Node* node) {
    uint32_t kind = nodeKind(node);
    // A bare hash is hashable too but has no content that could hold a signature block, so it is
    // passed over and does not count towards the total.
    return isHashableObject(node) && (kind == kFileObject || kind == kBufferedObject);
}

}  // namespace

extern "C" {

uint32_t QVSL_HashFile(DT_Node* library, const char* file, void** hash, uint32_t* size) {
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    if (!isLibrary(library) || file == nullptr || file[0] == '\0' || hash == nullptr || size == nullptr)
        return QVSL_INVALID_PARAMETER;
    // Answered before the file is opened, so a size query succeeds even for a file that does not
    // exist.
    if (sizeQuery(hash, size)) return QVSL_SUCCESS;
    ScratchList scratch;
    if (scratch.list() == nullptr) return QVSL_DATA_PROCESSING_ERROR;
    return hashOf(library, scratch.list(), QVSL_ParList_AddFileObject(scratch.list(), 1, file), hash, size);
}

uint32_t QVSL_HashBuffer(DT_Node* library, const void* data, uint32_t size, QVSLDataCallback callback,
                         void* context, void** hash, uint32_t* hashSize) {
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    if (!isLibrary(library) || data == nullptr || size == 0 || hash == nullptr || hashSize == nullptr)
        return QVSL_INVALID_PARAMETER;
    if (sizeQuery(hash, hashSize)) return QVSL_SUCCESS;
    ScratchList scratch;
    if (scratch.list() == nullptr) return QVSL_DATA_PROCESSING_ERROR;
    // With a callback, data is the chunk memory that the reads refill: its bytes get overwritten,
    // and size is the capacity of a chunk, not the length of the content.
    DT_Node* object = QVSL_ParList_AddBufferedObject(scratch.list(), 1, data, size, callback, context);
    return hashOf(library, scratch.list(), object, hash, hashSize);
}

uint32_t QVSL_CheckObjectsUsingKeys(DT_Node* library, DT_Node* list, DT_Node* keys) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    if (!isLibrary(library) || list == nullptr || !isKeyCollection(keys))
        return listResult(list, QVSL_INVALID_PARAMETER);
    size_t objects = 0, accepted = 0;
    for (DT_Node* o = DT_GetFirstChild(list, nullptr, 0); o; o = DT_GetNextSibling(o, nullptr)) {
        if (!isSignedObject(o)) continue;
        ++objects;
        // Each attempt clears the keys it used: every object gets a copy of
        // the caller's collection, and the object's cached hashes stay on a
        // copy of it too.
        DT_Node* keyCopy = DT_CopyNode(nullptr, nullptr, keys, 0);
        DT_Node* copy = DT_CopyNode(nullptr, nullptr, o, DT_COPY_NO_CHILDREN);
        // A failed copy counts against this object alone, and the loop goes on with the next one.
        uint32_t code = keyCopy != nullptr && copy != nullptr ? insideSignatureCheck(library, copy, keyCopy)
                                                              : QVSL_DATA_PROCESSING_ERROR;
        uint32_t length = 0;
        if (code == QVSL_SUCCESS) {
            accept(o, 2);
            ++accepted;
            // The length was set on the copy, which is about to go, so it is carried over to the
            // caller's object.
            if (DT_GetPropValueAt(copy, nullptr, userPropId(kPropSignedLength), &length, 4) == 4)
                setUserNumber(o, kPropSignedLength, length);
        } else {
            reject(o, code);
        }
        DT_RemoveNode(keyCopy, nullptr);
        DT_RemoveNode(copy, nullptr);
    }
    return listResult(list, overall(objects, accepted));
}

uint32_t QVSL_CheckFileUsingRegistry(DT_Node* library, DT_Node* list, uint32_t type, const char* file,
                                     const char* registryFile, const void* registryData,
                                     uint32_t registrySize) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    bool inMemory = registryData != nullptr;
    if (!isLibrary(library) || list == nullptr || file == nullptr || file[0] == '\0' ||
        (inMemory ? registrySize == 0 : registryFile == nullptr || registryFile[0] == '\0'))
        return listResult(list, QVSL_INVALID_PARAMETER);
    ScratchList scratch;
    DT_Node* object =
        scratch.list() != nullptr ? QVSL_ParList_AddFileObject(scratch.list(), 1, file) : nullptr;
    if (object == nullptr) return listResult(list, QVSL_DATA_PROCESSING_ERROR);
    uint8_t digest[kHashSize];
    uint32_t code = objectHash(library, object, digest);
    if (code != QVSL_SUCCESS) return listResult(list, code);
    // A hash already recorded for this type settles the call before the registry is read, so
    // neither a missing registry nor a missing key matters then.
    if (hashVerified(library, digest, type)) return listResult(list, QVSL_SUCCESS);
    DT_Node* tree = nullptr;
    code = readRegistryFrom(library, registryFile, registryData, registrySize, 0, &tree);
    if (code != QVSL_SUCCESS) return listResult(list, code);
    DT_Node* keys = newKeyCollection();
    // The caller's list supplies the filters here. The matching entries are copied, so the
    // registry tree can be dropped before the check starts.
    bool any = keys != nullptr && collectEntries(list, type, tree, keys);
    DT_RemoveNode(tree, nullptr);
    if (!any) {
        DT_RemoveNode(keys, nullptr);
        return listResult(list, keys == nullptr ? QVSL_DATA_PROCESSING_ERROR : QVSL_KEY_NOT_FOUND);
    }
    // The hash recorded is that of the bytes whose signature was verified,
    // read in the same pass: a file exchanged between two reads never gets
    // its other content recorded.
    code = insideSignatureCheck(library, object, keys, digest);
    DT_RemoveNode(keys, nullptr);
    // The digest is filled in even when the signature fails, so the code has to be tested before
    // anything is recorded.
    if (code == QVSL_SUCCESS) recordVerified(library, digest, type);
    return listResult(list, code);
}

uint32_t QVSL_CheckObjectsUsingRegistryFile(DT_Node* library, DT_Node* list, uint32_t type,
                                            const char* registryFile, const uint32_t* types) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    if (!isLibrary(library) || list == nullptr || registryFile == nullptr || registryFile[0] == '\0')
        return listResult(list, QVSL_INVALID_PARAMETER);
    // With an empty array the loop below would never run, and the call would report a type
    // mismatch for a file it had not read.
    if (types != nullptr && types[0] == 0) return listResult(list, QVSL_INVALID_PARAMETER);
    DT_Node* tree = nullptr;
    uint32_t code = QVSL_INVALID_REGISTRY_OBJECT_TYPE;
    if (types == nullptr) code = readRegistryFrom(library, registryFile, nullptr, 0, type, &tree);
    // Only a type mismatch leads to the next attempt; success or another error ends the loop. For
    // types {5, 7, 0} and a registry of type 7, the first read reports the mismatch and the second
    // one succeeds. The argument `type` is not used when an array is given.
    for (size_t i = 0; types != nullptr && types[i] != 0 && code == QVSL_INVALID_REGISTRY_OBJECT_TYPE; ++i)
        code = readRegistryFrom(library, registryFile, nullptr, 0, types[i], &tree);
    if (code != QVSL_SUCCESS) return listResult(list, code);
    size_t objects = 0, accepted = 0;
    for (DT_Node* o = DT_GetFirstChild(list, nullptr, 0); o; o = DT_GetNextSibling(o, nullptr)) {
        if (!isHashableObject(o)) continue;
        ++objects;
        uint8_t digest[kHashSize];
        uint32_t hashed = hashOfCopy(library, o, digest);
        if (hashed == QVSL_SUCCESS && registryLists(tree, digest)) {
            accept(o, 1);
            ++accepted;
        } else {
            // An object that could not be hashed keeps its own error, such as a failed callback,
            // apart from one whose hash is simply not listed.
            reject(o, hashed == QVSL_SUCCESS ? QVSL_HASH_NOT_FOUND : hashed);
        }
    }
    DT_RemoveNode(tree, nullptr);
    return listResult(list, overall(objects, accepted));
}
}
