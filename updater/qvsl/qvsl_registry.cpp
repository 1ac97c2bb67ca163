// Registry images ("VXrg", version word, data-tree stream through the CRC,
// enciphering and packing layers), key collections and the root keys.
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "qvsl_core.h"
#include "qvsl_iofile.h"
#include "qvsl_library.h"
#include "qvsl_model.h"
#include "qvsl_signature_format.h"
#include "tree/treestream.h"

namespace VXUPD {
namespace qvsl {

namespace {

// Size of the work buffer for loading a tree, and the upper limit for one chunk of a registry
// file.
constexpr uint32_t kStreamBuffer = 0x4000;

// Either an image or a path is in force: each setter clears the other one, and a non-empty path is
// the one that is read. The lock covers both fields, so a reader never sees a half-made switch.
struct RootKeys {
    std::mutex lock;
    std::vector<uint8_t> image;
    std::string path;  // read again each time the keys are needed
};

// Built at the first call, so it does not depend on the order in which static objects of other
// files are constructed.
RootKeys& rootKeys() {
    static RootKeys keys;
    return keys;
}

// A filter list may hold objects, type entries and routines beside the filters; these are no
// conditions and are passed over.
bool isFilterNode(DT_Node* node) {
    uint32_t kind = nodeKind(node);
    return !isListedObject(node) && kind != kTypeEntry && kind != kRoutines;
}

// Equal values of two records of one kind.
bool recordsEqual(DT_Record* a, DT_Record* b) {
    uint32_t na = DT_GetPropValue(a, nullptr, 0), nb = DT_GetPropValue(b, nullptr, 0);
    // Unequal lengths settle the matter before any value is copied.
    if (na != nb) return false;
    std::vector<uint8_t> va(na), vb(nb);
    DT_GetPropValue(a, va.data(), na);
    DT_GetPropValue(b, vb.data(), nb);
    return va == vb;
}

DT_Record* recordOfKindIndex(DT_Node* node, uint32_t kind, uint32_t index) {
    // Begins with the node's own record, so the node's identifier can match as well as its
    // properties. The value type in the id is not compared.
    for (DT_Record* r = DT_GetNodeRecord(node, nullptr); r != nullptr; r = DT_GetNextProp(r)) {
        uint32_t id = DT_GetPropId(r);
        if (idKind(id) == kind && idIndex(id) == index) return r;
    }
    return nullptr;
}

}  // namespace

// 0 stands for a missing or misshapen type, the same number that collectEntries and
// readRegistryHeader take as "any type" when it is asked for.
uint32_t registryType(DT_Node* node) {
    uint32_t type = 0;
    if (DT_GetPropValueAt(node, nullptr, kRegistryTypePropId, &type, sizeof type) != sizeof type) return 0;
    return type;
}

// An entry is turned down only by a contradiction. If a filter holds kind 2, index 5 with value A,
// an entry with value B there fails, while an entry with A or without such a record passes. All
// filters have to agree, and no filter list means that everything matches.
bool entryMatches(DT_Node* filters, DT_Node* entry) {
    if (filters == nullptr) return true;
    for (DT_Node* filter = DT_GetFirstChild(filters, nullptr, 0); filter != nullptr;
         filter = DT_GetNextSibling(filter, nullptr)) {
        if (!isFilterNode(filter)) continue;
        for (DT_Record* f = DT_GetNodeRecord(filter, nullptr); f != nullptr; f = DT_GetNextProp(f)) {
            uint32_t kind = idKind(DT_GetPropId(f));
            if (kind < 1 || kind > 3) continue;
            DT_Record* mine = recordOfKindIndex(entry, kind, idIndex(DT_GetPropId(f)));
            if (mine != nullptr && !recordsEqual(mine, f)) return false;
        }
    }
    return true;
}

// Appends copies of the matching entries to out and leaves tree unchanged, so the tree can be
// removed afterwards. An entry that cannot be copied or numbered is skipped, and the return value
// tells whether at least one was added.
bool collectEntries(DT_Node* filters, uint32_t type, DT_Node* tree, DT_Node* out) {
    bool any = false;
    for (DT_Node* entry = DT_GetFirstChild(tree, nullptr, 0); entry != nullptr;
         entry = DT_GetNextSibling(entry, nullptr)) {
        // With a type given, an entry without a type property reads as 0 and is left out; type 0
        // takes them all.
        if (type != 0 && registryType(entry) != type) continue;
        if (!entryMatches(filters, entry)) continue;
        DT_Node* copy = DT_CopyNode(nullptr, nullptr, entry, 0);
        if (copy == nullptr) continue;
        // Entries gathered from several trees may bring the same index, so each copy gets one that
        // is free for its kind under out.
        uint32_t index = freshChildIndex(out, nodeKind(copy));
        if (index == 0 || !DT_SetNodeIndex(copy, nullptr, index)) {
            // The copy has no parent yet, so nothing else would release it.
            DT_RemoveNode(copy, nullptr);
            continue;
        }
        appendChild(out, copy);
        any = true;
    }
    return any;
}

// Checks the first 8 bytes: the magic, then a little-endian word with the version in bits 0-7, the
// type in bits 8-30 and the additional flag in bit 31. Bytes 01 02 00 80 give 0x80000201: version
// 1, type 2, flag set. The outputs are written only on success and may be null.
uint32_t readRegistryHeader(const uint8_t* data, uint32_t size, uint32_t expectedType, uint32_t* type,
                            bool* additional) {
    if (data == nullptr || size == 0) return QVSL_INVALID_BUFFER;
    if (size < 8) return QVSL_CANNOT_READ_REGISTRY_FILE;
    if (std::memcmp(data, "VXrg", 4) != 0) return QVSL_INVALID_REGISTRY_FILE;
    uint32_t word = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    if ((word & 0xff) != 1) return QVSL_INVALID_REGISTRY_VERSION;
    uint32_t headerType = (word >> 8) & 0x7fffff;
    if (expectedType != 0 && headerType != expectedType) return QVSL_INVALID_REGISTRY_OBJECT_TYPE;
    if (type != nullptr) *type = headerType;
    if (additional != nullptr) *additional = (word & 0x80000000u) != 0;
    return QVSL_SUCCESS;
}

namespace {

// The memory stream with a bound on the bytes it may still give: the stream
// layers see only the signed part of an image.
struct BoundedStream {
    QVSL_MemoryStream stream;  // first: the memory reader finds it here
    // Bytes the layers may still get. It counts down across refills, so it holds for the whole
    // image and not for one chunk.
    uint32_t left;
};

int readBounded(void* buffer, int32_t count, int32_t* read, SW_Context* context) {
    if (read != nullptr) *read = 0;
    if (buffer == nullptr) return 1;
    if (context == nullptr || context->end == nullptr || count < 0) return 0;
    BoundedStream& b = *static_cast<BoundedStream*>(context->end);
    // With count 100 and 30 bytes left, 30 are asked for. The cast is in range because left is
    // then no larger than count. At 0 the read succeeds with no bytes, which the layers see as the
    // end of the data.
    int32_t wanted = uint32_t(count) < b.left ? count : int32_t(b.left);
    int32_t got = 0;
    int ok = QVSL_LoadFromMemoryCallBack(buffer, wanted, &got, context);
    // The memory reader sets got on failure too, so bytes already handed out are always deducted.
    b.left -= uint32_t(got);
    if (read != nullptr) *read = got;
    return ok;
}

// Builds the reader chain, lets the tree loader pull through it, and takes it all down again. A
// read by the loader goes through entry and the layers to readBounded, and from there to the
// memory stream. Any failure gives null; a returned tree belongs to the caller.
DT_Node* loadTreeFromStream(BoundedStream& stream) {
    // Set before the manager is made, so that the stream library's memory comes from the installed
    // hooks from the start.
    SW_SetMemoryFunctions(QVSLAllocator, QVSLLiberator);
    SW_Manager* manager = SW_CreateManager();
    if (manager == nullptr) return nullptr;
    DT_Node* tree = nullptr;
    SW_Operation entry = nullptr;
    if (SW_RegisterCrcCheckerReader(manager) && SW_RegisterEncrypterReader(manager) &&
        SW_RegisterPackerReader(manager)) {
        // Fills entry with the function the tree loader has to call; readBounded becomes the far
        // end of the chain.
        SW_Manager* chain = SW_OpenReadChain(manager, readBounded, &entry);
        if (chain != nullptr) {
            void* work = QVSLAllocator(kStreamBuffer);
            if (work != nullptr) {
                SW_Context context{chain, &stream};
                DT_StreamOptions options{};
                options.callback = entry;
                options.context = &context;
                uint32_t consumed = 0;
                tree = DT_LoadFromStream(&options, work, kStreamBuffer, &consumed);
                QVSLLiberator(work);
            }
            // The chain was opened from the manager, so it is released first.
            SW_ReleaseManager(chain);
        }
    }
    SW_ReleaseManager(manager);
    return tree;
}

// The length of the bytes before the first marker when a whole block with
// its end tag starts there; else the whole length.
uint32_t signedPart(const uint8_t* data, uint32_t size) {
    // Only the first marker decides. If no complete block follows it, the whole length is returned
    // and later markers are not looked at.
    for (uint32_t at = 0; at + 4 <= size; ++at) {
        if (std::memcmp(data + at, kMarker, 4) != 0) continue;
        if (size - at >= kBlockSize && data[at + 92] == kEndTag[0] && data[at + 93] == kEndTag[1]) return at;
        return size;
    }
    return size;
}

}  // namespace

namespace {

// The marker and version of the header on a loaded tree; the tree is handed
// back through *tree, or removed when memory runs out.
uint32_t finishLoaded(DT_Node* loaded, bool additional, uint32_t headerType, DT_Node** tree) {
    if (loaded == nullptr) return QVSL_CANNOT_READ_REGISTRY_FILE;
    // The header alone decides about the marker, so one that came in with the stream is dropped
    // first.
    DT_RemovePropById(loaded, nullptr, kAdditionalMarkerId);
    bool ok = !additional || DT_AddProp(loaded, nullptr, kAdditionalMarkerId, 0, 0) != nullptr;
    // A type stored in the tree itself is kept; the header's type only fills the gap.
    if (ok && DT_GetProp(loaded, nullptr, kRegistryTypePropId) == nullptr)
        ok = DT_AddProp(loaded, nullptr, kRegistryTypePropId, headerType, 4) != nullptr;
    if (!ok) {
        DT_RemoveNode(loaded, nullptr);
        return QVSL_DATA_PROCESSING_ERROR;
    }
    *tree = loaded;
    return QVSL_SUCCESS;
}

// Where the stream of a chunked or file image ends: the signed length the
// verification recorded, else found by a pass over the content.
bool streamBound(DT_Node* library, DT_Node* registry, uint32_t& bound) {
    if (DT_GetPropValueAt(registry, nullptr, userPropId(kPropSignedLength), &bound, 4) == 4) return true;
    return signedLength(library, registry, bound) == QVSL_SUCCESS;
}

bool storedHash(DT_Node* node, uint32_t id, uint8_t hash[32]) {
    DT_Record* r = DT_GetProp(node, nullptr, id);
    // Only a value of exactly 32 bytes counts, so a missing or odd record gives false and hash
    // stays unwritten.
    return r != nullptr && DT_GetPropValue(r, nullptr, 0) == 32 && DT_GetPropValue(r, hash, 32) == 32;
}

// A registry file read chunk by chunk for the stream layers. Every byte is
// hashed on the way (all of them, and those of the signed part), so that a
// file changed after its verification is noticed.
struct FileChunks {
    IoFile* file;
    uint32_t bound;
    // Bytes taken so far, counted from the start of the file and so including the header.
    uint64_t offset;
    ObjectHasher all;
    ObjectHasher signedPart;
    // Stays set after a read error. The stream layers report an error merely as a missing tree, so
    // the caller needs this to tell a failed file from a bad image.
    bool failed;

    void take(const uint8_t* p, uint32_t n) {
        all.update(p, n);
        // A chunk may straddle the bound: with bound 100, offset 96 and 10 new bytes, all ten go
        // into the full hash and four into the signed one.
        if (offset < bound) {
            uint64_t inSigned = bound - offset;
            signedPart.update(p, size_t(inSigned < n ? inSigned : n));
        }
        offset += n;
    }
};

int readFileChunk(void* context, void* buffer, uint32_t capacity, int phase) {
    FileChunks& c = *static_cast<FileChunks*>(context);
    // The file is opened and closed by readRegistryFile, so the other phases have nothing to do.
    if (phase != QVSL_PHASE_READ) return 0;
    uint32_t got = 0;
    // The count goes back as an int in which negative values mean failure, hence the upper limit.
    if (!c.file->read(buffer, capacity, got) || got > 0x7fffffffu) {
        c.failed = true;
        return -1;
    }
    c.take(static_cast<const uint8_t*>(buffer), got);
    return int(got);
}

// Checks the header, loads the tree from the signed part, reads on to the end of the file and only
// then compares the hashes. *tree is set after that comparison, so the caller never gets a tree
// from content that differs from the recorded hashes.
uint32_t readRegistryFile(DT_Node* library, DT_Node* registry, uint32_t expectedType, DT_Node** tree) {
    IoFile file;
    uint32_t code = file.open(library, registry, true);
    if (code != QVSL_SUCCESS) return code;
    uint8_t header[8];
    bool failed = false;
    if (file.readFully(header, sizeof header, failed) != sizeof header) return QVSL_CANNOT_READ_REGISTRY_FILE;
    uint32_t headerType = 0;
    bool additional = false;
    code = readRegistryHeader(header, sizeof header, expectedType, &headerType, &additional);
    // Without a place for the tree the call is a check of the header only.
    if (code != QVSL_SUCCESS || tree == nullptr) return code;
    uint32_t bound = 0;
    // A bound below 8 would wrap around when the header's length is subtracted further down.
    if (!streamBound(library, registry, bound) || bound < sizeof header) return QVSL_CANNOT_READ_REGISTRY_FILE;
    uint32_t size = file.size();
    // A file of 300 bytes gets a 300-byte chunk, a larger one than the buffer size or one of size
    // 0 gets 0x4000 bytes.
    uint32_t capacity = size == 0 || size > kStreamBuffer ? kStreamBuffer : size;
    uint8_t* chunk = static_cast<uint8_t*>(QVSLAllocator(capacity));
    if (chunk == nullptr) return QVSL_UNKNOWN_ERROR;
    FileChunks chunks{&file, bound, 0, ObjectHasher(library), ObjectHasher(library), false};
    // The header was read directly and not through readFileChunk, so it is added here; without it
    // both hashes would lack their first 8 bytes.
    chunks.take(header, sizeof header);
    // Nothing is available at first, so the first read fetches a chunk from the file. The header
    // is already consumed and is taken off the bound.
    BoundedStream stream{{chunk, capacity, 0, readFileChunk, &chunks, 0}, bound - uint32_t(sizeof header)};
    DT_Node* loaded = loadTreeFromStream(stream);
    // The rest of the file, for the hashes.
    while (!chunks.failed) {
        int got = readFileChunk(&chunks, chunk, capacity, QVSL_PHASE_READ);
        if (got <= 0) break;
    }
    QVSLLiberator(chunk);
    if (chunks.failed) {
        if (loaded != nullptr) DT_RemoveNode(loaded, nullptr);
        return QVSL_CANNOT_READ_REGISTRY_FILE;
    }
    uint8_t allHash[32], signedHash[32], expected[32];
    chunks.all.finish(registry, allHash);
    chunks.signedPart.finish(registry, signedHash);
    // A hash is compared only if one was recorded on the registry; each of the two can reveal a
    // change by itself.
    bool changed = (storedHash(registry, kObjectHashId, expected) && std::memcmp(expected, allHash, 32) != 0) ||
                   (storedHash(registry, kCachedHashId, expected) && std::memcmp(expected, signedHash, 32) != 0);
    if (changed) {
        if (loaded != nullptr) DT_RemoveNode(loaded, nullptr);
        return QVSL_SIGNATURE_NOT_VALID;
    }
    return finishLoaded(loaded, additional, headerType, tree);
}

}  // namespace

// Reads a registry of either form. Files go to readRegistryFile; buffers are read in place, with
// later chunks written over the same memory by the callback. A null tree asks for the header check
// alone.
uint32_t readRegistry(DT_Node* library, DT_Node* registry, uint32_t expectedType, DT_Node** tree) {
    uint32_t kind = nodeKind(registry);
    if (kind == kFileRegistry || kind == kFileRegistryAlt) return readRegistryFile(library, registry, expectedType, tree);
    if (kind != kBufferRegistry && kind != kBufferRegistryAlt) return QVSL_OBJECT_NOT_INITIALIZED;
    uint8_t* data = static_cast<uint8_t*>(pointerValue(registry));
    uint32_t size = 0;
    DT_GetPropValueAt(registry, nullptr, kSizePropId, &size, sizeof size);
    QVSLDataCallback callback = nullptr;
    DT_GetPropValueAt(registry, nullptr, kCallbackPropId, &callback, sizeof callback);
    void* context = pointerProp(registry, kContextPropId);
    if (data == nullptr || size == 0) return QVSL_INVALID_BUFFER;
    // The stream's last check block ends where the data ends: a signed
    // image gives the layers only the bytes before its block. A chunked
    // image is searched for it first, in a pass of its own.
    uint32_t bound = UINT32_MAX;
    if (callback != nullptr && tree != nullptr && !streamBound(library, registry, bound))
        return QVSL_CANNOT_READ_REGISTRY_FILE;
    uint32_t available = size;
    if (callback != nullptr) {
        // Once the begin phase has succeeded, each way out below also calls the end phase, so the
        // callback can release what it set up.
        if (callback(context, data, size, QVSL_PHASE_BEGIN) < 0) return QVSL_CANNOT_READ_REGISTRY_FILE;
        int got = callback(context, data, size, QVSL_PHASE_READ);
        // The header has to lie whole in the first chunk. The test for less than 8 also catches
        // negative codes before the cast to unsigned.
        if (got < 8 || uint32_t(got) > size) {
            callback(context, data, size, QVSL_PHASE_END);
            return QVSL_CANNOT_READ_REGISTRY_FILE;
        }
        available = uint32_t(got);
    }
    uint32_t headerType = 0;
    bool additional = false;
    uint32_t code = readRegistryHeader(data, available, expectedType, &headerType, &additional);
    if (code == QVSL_SUCCESS && tree != nullptr) {
        // Without a callback the whole image is in memory, so the block can be looked for
        // directly.
        if (callback == nullptr) bound = signedPart(data, available);
        // Reading starts at position 8, behind the header, and the bound shrinks by the same
        // amount: a block found at 700 leaves 692 bytes for the layers.
        BoundedStream stream{{data, size, available, callback, context, 8}, bound >= 8 ? bound - 8 : 0};
        code = finishLoaded(loadTreeFromStream(stream), additional, headerType, tree);
    }
    if (callback != nullptr) callback(context, data, size, QVSL_PHASE_END);
    return code;
}

// Hands out a copy made under the lock, so the caller's image is unaffected by a later setter.
// With a path set, the file is read at each call and a replaced file counts from the next call on.
bool rootKeyImage(std::vector<uint8_t>& image) {
    RootKeys& keys = rootKeys();
    std::lock_guard<std::mutex> guard(keys.lock);
    if (!keys.path.empty()) {
        std::ifstream in(keys.path, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that cannot be opened leaves the stream in a failed state and gives false, as
        // does an empty one.
        return in.good() || in.eof() ? !image.empty() : false;
    }
    image = keys.image;
    return !image.empty();
}

}  // namespace qvsl
}  // namespace VXUPD

extern "C" uint32_t QVSL_SetRootKeyRegistry(const void* image, uint32_t size) {
    using namespace VXUPD::qvsl;
    RootKeys& keys = rootKeys();
    std::lock_guard<std::mutex> guard(keys.lock);
    keys.path.clear();
    // A null or empty image withdraws the root keys altogether, the path having been cleared just
    // before.
    if (image == nullptr || size == 0) {
        keys.image.clear();
        return QVSL_SUCCESS;
    }
    // Type 0 accepts any registry type; only the header is examined here, not the content behind
    // it.
    if (readRegistryHeader(static_cast<const uint8_t*>(image), size, 0, nullptr, nullptr) != QVSL_SUCCESS)
        return QVSL_INVALID_REGISTRY_FILE;
    const uint8_t* p = static_cast<const uint8_t*>(image);
    // Copied, so the caller may free its memory after the call.
    keys.image.assign(p, p + size);
    return QVSL_SUCCESS;
}

// Only remembers the path. A missing file shows up later, when rootKeyImage tries to read it, and
// a null path leaves no root keys set.
extern "C" uint32_t QVSL_SetRootKeyFile(const char* path) {
    using namespace VXUPD::qvsl;
    RootKeys& keys = rootKeys();
    std::lock_guard<std::mutex> guard(keys.lock);
    keys.image.clear();
    keys.path = path != nullptr ? path : "";
    return QVSL_SUCCESS;
}
