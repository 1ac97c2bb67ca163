/* QVSL: signed registries of object hashes and public keys, and the check of
 * objects (contents, files, bare hashes) against a set of such registries.
 *
 * A plain C interface. Every piece of state (library instances, parameter
 * lists, objects, registries, results) is a node of the engine's property
 * tree; most calls return a 32-bit result code (QVSL_* below) and store it as
 * the result of the list they worked on. No call throws or aborts.
 */
#ifndef LYRUPD_QVSL_H
#define LYRUPD_QVSL_H

#include <stddef.h>
#include <stdint.h>

#include "tree/proptree.h"
#include "tree/stream_wrapper.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define QVSL_SUCCESS 0xe9ba5770u
#define QVSL_NOT_INITIALIZED 0xd10cc37au
#define QVSL_OBJECT_NOT_INITIALIZED 0x04529da3u
#define QVSL_SIGNATURE_NOT_FOUND 0x08cd9bacu
#define QVSL_FAILED_TO_OPEN_FILE 0x14064f2au
#define QVSL_INVALID_REGISTRY_VERSION 0x2a592774u
#define QVSL_OBJECT_NOT_EQUAL 0x2ba71ba6u
#define QVSL_FAILED_TO_WRITE_REGISTRY_FILE 0x308015e7u
#define QVSL_SIGNATURE_NOT_VALID 0x38f3542du
#define QVSL_FAILED_TO_OPEN_REGISTRY_FILE 0x3d0507bdu
#define QVSL_KEY_NOT_FOUND 0x408b1c02u
#define QVSL_INVALID_REGISTRY_OBJECT_TYPE 0x4ef35e4du
#define QVSL_SIZE_INVALID 0x504de1b9u
#define QVSL_INVALID_PARAMETER 0x5aaeeae0u
#define QVSL_FAILED_TO_CREATE_SIGNATURE 0x5b118908u
#define QVSL_FAILED_TO_CREATE_REGISTRY_FILE 0x68b0acf0u
#define QVSL_DATA_PROCESSING_ERROR 0x6eb9a4a4u
#define QVSL_NOT_CHECKED_YET 0x7051b0acu
#define QVSL_FAILED_TO_CALCULATE_HASH 0x7d11f7e2u
#define QVSL_REGISTRY_NOT_FOUND 0x8f995ffdu
#define QVSL_CALLBACK_READ_ERROR 0x96bdea9fu
#define QVSL_HASH_NOT_FOUND 0x9cef5380u
#define QVSL_UNKNOWN_ERROR 0x9f1e269cu
#define QVSL_CRYPTO_LIBRARY_ERROR 0xa0f61271u
#define QVSL_OBJECT_NOT_FOUND 0xa200485bu
#define QVSL_INVALID_REGISTRY_FILE 0xc2fef413u
#define QVSL_ERROR_PROCESSING_OBJECT_LIST 0xc58506edu
#define QVSL_MORE_THAN_ONE_KEY 0xc9098782u
#define QVSL_FAILED_TO_WRITE_REGISTRY_TO_MEMORY 0xdab8d467u
#define QVSL_PROPERTY_NOT_FOUND 0xddee3e3du
#define QVSL_ANOTHER_SIGNATURE_FOUND 0xde3346acu
#define QVSL_INVALID_BUFFER 0xdeabf3f6u
#define QVSL_ANOTHER_BASE_REGISTRY 0xdec30ebeu
#define QVSL_INVALID_OBJECT_TYPE 0xe75abf28u
#define QVSL_REGISTRY_SET_NOT_INITIALIZED 0xeb529c3du
#define QVSL_CANNOT_READ_REGISTRY_FILE 0xfd6eb8beu
/* Inside the preparation only: the registry is already in the set. Never
 * returned by an interface call. */
#define QVSL_ALREADY_IN_SET 0xf06901c5u

/* Object property numbers of QVSL_ParList_GetObjectProp. */
#define QVSL_PROP_DATA 1u
#define QVSL_PROP_CONTEXT 2u
#define QVSL_PROP_RESULT 3u
#define QVSL_PROP_SIGNATURE_TYPE 4u

/* Phases of a data callback. */
#define QVSL_PHASE_BEGIN 1
#define QVSL_PHASE_READ 2
#define QVSL_PHASE_END 4

typedef void* (*QVSLAllocatorFn)(size_t size);
typedef void (*QVSLLiberatorFn)(void* block);
/* (context, buffer, capacity, phase): phase 1 before reading (negative:
 * failure), phase 2 for each next chunk (bytes placed, 0 at the end,
 * negative on failure), phase 4 when done. */
typedef int (*QVSLDataCallback)(void* context, void* buffer, uint32_t capacity, int phase);

/* The installed hooks (null until the first initialisation). */
extern QVSLAllocatorFn QVSLAllocator;
extern QVSLLiberatorFn QVSLLiberator;

/* Optional I/O interface: an object whose first word points to a table of
 * functions (see qvsl_io.h). */
typedef struct QVSL_IoInterface QVSL_IoInterface;

DT_Node* QVSL_InitLibrary(QVSLAllocatorFn allocator, QVSLLiberatorFn liberator, QVSL_IoInterface* io,
                          int treeHooks);
uint32_t QVSL_DeInitLibrary(DT_Node* library, int treeHooks);

uint32_t QVSL_ParList_Create(DT_Node** list);
uint32_t QVSL_ParList_Delete(DT_Node* list);
uint32_t QVSL_ParList_GetResult(DT_Node* listOrObject);
DT_Node* QVSL_ParList_AddRegistry(DT_Node* list, uint32_t identifier, const void* data, uint32_t size,
                                  QVSLDataCallback callback, void* context);
DT_Node* QVSL_ParList_AddBufferedObject(DT_Node* list, uint32_t identifier, const void* data, uint32_t size,
                                        QVSLDataCallback callback, void* context);
/* A registry list of types (object type 0x7ffff7) in memory, with a fresh
 * random identifier. */
DT_Node* QVSL_ParList_AddBufferedRegistry(DT_Node* list, const void* data, uint32_t size, QVSLDataCallback callback,
                                          void* context);
/* Objects and registries given by a file name, read through the library's
 * I/O interface when they are checked or prepared. The name is copied; the
 * interface's open receives it as it is. Identifier 0: a fresh random one. */
DT_Node* QVSL_ParList_AddFileObject(DT_Node* list, uint32_t identifier, const char* name);
DT_Node* QVSL_ParList_AddRegistryFile(DT_Node* list, uint32_t identifier, const char* name);
DT_Node* QVSL_ParList_AddTypeListFile(DT_Node* list, uint32_t identifier, const char* name);
uint32_t QVSL_ParList_SetObjectProp(DT_Node* list, DT_Node* object, const void* data, uint32_t size);
uint32_t QVSL_ParList_GetFirstObject(DT_Node* list, uint32_t* result);
uint32_t QVSL_ParList_GetNextObject(DT_Node* list, uint32_t identifier, uint32_t* result);
DT_Node* QVSL_ParList_GetObject(DT_Node* list, uint32_t identifier, void* buffer, uint32_t* size);
uint32_t QVSL_ParList_GetObjectProp(DT_Node* list, DT_Node* object, uint32_t property, void* buffer,
                                    uint32_t* size);

/* Removes every object of kinds 10 to 12, 80 and 81 with that index: success,
 * or "Object is not found" when there was none. */
uint32_t QVSL_ParList_RemoveObject(DT_Node* list, uint32_t identifier);
/* Removes that object when it is an object or registry of the list. */
uint32_t QVSL_ParList_RemoveObjectNode(DT_Node* list, DT_Node* object);
/* The index of an object or registry of the list; 0 when it is none. */
uint32_t QVSL_ParList_GetObjectId(DT_Node* list, DT_Node* object);
/* Property 1: a buffered object's or registry's data, now `size` bytes at
 * `data` (kept by the caller as long as the list); property 2: its callback
 * context, now `data` (size unused). Any other number n: object property n,
 * a copy of the bytes replacing an old value. The object's cached hashes go
 * when its data changes. */
uint32_t QVSL_ParList_SetObjectPropById(DT_Node* list, DT_Node* object, uint32_t property, const void* data,
                                        uint32_t size);

uint32_t QVSL_PrepareRegsSet(DT_Node* library, DT_Node* registries, uint32_t type);
uint32_t QVSL_CheckObjectsUsingRegsSet(DT_Node* library, DT_Node* objects, uint32_t type);

/* Whether the registry set is there: "Registry set is not initialized"
 * without the base registry and key registries; with a type, success when
 * its group exists; with type 0, success when a registry of any type of the
 * type lists (matching the list's filters) is there. Else "Registry is not
 * found", or "Invalid object type" when the type lists name no type. */
uint32_t QVSL_CheckRegsSet(DT_Node* library, DT_Node* list, uint32_t type);

/* Reads a registry (a file through the I/O interface, or an image in
 * memory) without checking its signature, and takes its one entry of that
 * type matching the list's filters: "Key is not found" for none, "More then
 * one key" for more. The entry's registry type enters the type lists, and
 * *key receives a copy of its value from QVSLAllocator (freed with
 * QVSLLiberator), *keySize its size. */
uint32_t QVSL_GetKeyFromRegistryFile(DT_Node* library, DT_Node* list, uint32_t type, const char* file, void** key,
                                     uint32_t* keySize);
uint32_t QVSL_GetKeyFromRegistryBuffer(DT_Node* library, DT_Node* list, uint32_t type, const void* data,
                                       uint32_t size, void** key, uint32_t* keySize);

/* A registry of the list with a loaded tree: its entries of that type
 * (0: all) matching the list's filters are copied under `out`, a key
 * collection whose first child is then the service-routine node: success
 * when any, else "Key is not found". A registry without a loaded tree is
 * only loaded (unverified; a preparation never takes such a tree), and the
 * load's result is given. */
uint32_t QVSL_CheckRegistry(DT_Node* library, DT_Node* list, uint32_t type, DT_Node* registry, DT_Node* out);

/* The object hash of a file (through the I/O interface) or of a buffer,
 * without hashing properties. With *hash null, 32 bytes from QVSLAllocator
 * are handed back through it; otherwise *hash is a buffer of *size bytes,
 * and a size below 32 only asks for the size: it is answered with 32 and
 * success, nothing written. */
uint32_t QVSL_HashFile(DT_Node* library, const char* file, void** hash, uint32_t* size);
uint32_t QVSL_HashBuffer(DT_Node* library, const void* data, uint32_t size, QVSLDataCallback callback, void* context,
                         void** hash, uint32_t* hashSize);

/* The inside signatures of the list's file and buffered objects, verified
 * with a key collection (as QVSL_CheckRegistry fills); each object's result
 * is stored, and signature type 2 on those that passed. The collection is
 * left as it was. Success when every one passed, else "Error while
 * processing object list". */
uint32_t QVSL_CheckObjectsUsingKeys(DT_Node* library, DT_Node* list, DT_Node* keys);

/* A file whose hash was recorded for that type passes at once; otherwise
 * its inside signature is verified with the entries of that type of one
 * registry (`registryData` and `registrySize` when given, else the file
 * `registryFile`), read without checking its own signature, and on success
 * the file's hash is recorded for that type. */
uint32_t QVSL_CheckFileUsingRegistry(DT_Node* library, DT_Node* list, uint32_t type, const char* file,
                                     const char* registryFile, const void* registryData, uint32_t registrySize);

/* Reads a registry file of the given type, or of one of the types of a
 * zero-ended array (when `types` is given), without checking its signature,
 * and looks the list's file, buffered and hash objects up in it: signature
 * type 1 for each one found, "Hash is not found" for the others. */
uint32_t QVSL_CheckObjectsUsingRegistryFile(DT_Node* library, DT_Node* list, uint32_t type, const char* registryFile,
                                            const uint32_t* types);

/* Reader state of QVSL_LoadFromMemoryCallBack, found through the stream
 * context's second word. With a callback, data is the chunk memory of
 * capacity bytes that each phase 2 call refills. */
typedef struct QVSL_MemoryStream {
    uint8_t* data;
    uint32_t capacity;
    uint32_t available;
    QVSLDataCallback callback;
    void* context;
    uint32_t position;
} QVSL_MemoryStream;

int QVSL_LoadFromMemoryCallBack(void* buffer, int32_t count, int32_t* read, SW_Context* stream);

/* Six bits per character of the signature alphabet, least significant bits
 * first. Returns the characters written (0 when capacity is short); source
 * and target may overlap. */
uint32_t encodeSignatureText(const uint8_t* bytes, uint32_t count, char* text, uint32_t capacity);
/* The inverse: decodes up to count characters, stopping at the first one
 * outside the alphabet; returns the whole bytes written (at most capacity). */
uint32_t decodeSignatureText(const char* text, uint32_t count, uint8_t* bytes, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
