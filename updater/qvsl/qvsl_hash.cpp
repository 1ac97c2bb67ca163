// Object hashes and inside signatures.
#include <cstring>
#include <functional>

#include "qvsl_core.h"
#include "qvsl_io.h"
#include "qvsl_iofile.h"
#include "qvsl_kit.h"
#include "qvsl_library.h"
#include "qvsl_model.h"
#include "qvsl_signature_format.h"
#include "secure_clear.h"

namespace VXUPD {
namespace qvsl {

namespace {

// Contents are streamed from memory, a callback or a file into a sink, so hashing and the search
// for a signature block work on pieces of whatever size arrives. objectHash digests the whole
// content, while insideSignatureCheck digests the bytes before the block and tries the keys of a
// collection on it. Both then fold in the object's hashing properties and cache what they computed
// on the object, under separate ids. A cached value is used without reading the content again, so
// it must be removed when the content or a hashing property changes.
constexpr uint32_t kFileChunk = 0x7fff;
using Sink = std::function<void(const uint8_t*, size_t)>;

const gost::ExpandedSbox& sbox(DT_Node* library) {
    // A substitution table set on the library takes precedence; without a library or a table of
    // its own, the built-in one for the kit's parameters serves.
    KitHashAux* aux = library != nullptr ? libraryHashAux(library) : nullptr;
    if (aux != nullptr && aux->sbox != nullptr) return *aux->sbox;
    return *gost::builtinExpandedSbox(kitParameters());
}

uint32_t readMemory(DT_Node* object, const Sink& sink) {
    uint8_t* data = static_cast<uint8_t*>(pointerValue(object));
    uint32_t size = 0;
    DT_GetPropValueAt(object, nullptr, kSizePropId, &size, sizeof size);
    QVSLDataCallback callback = nullptr;
    DT_GetPropValueAt(object, nullptr, kCallbackPropId, &callback, sizeof callback);
    void* context = pointerProp(object, kContextPropId);
    if (data == nullptr || size == 0) return QVSL_INVALID_BUFFER;
    if (callback == nullptr) {
        sink(data, size);
        return QVSL_SUCCESS;
    }
    // A failed begin ends the exchange without an end call. Once begin has succeeded, the end call
    // below is made even after a read error, so that the callback can release what it opened.
    if (callback(context, data, size, QVSL_PHASE_BEGIN) < 0) return QVSL_CALLBACK_READ_ERROR;
    uint32_t code = QVSL_SUCCESS;
    for (;;) {
        int got = callback(context, data, size, QVSL_PHASE_READ);
        // A count above the capacity would make the sink read past the chunk memory, so it is
        // treated as a read error.
        if (got < 0 || uint32_t(got) > size) {
            code = QVSL_CALLBACK_READ_ERROR;
            break;
        }
        // Zero ends the content. If it comes at the first read, the content is empty and still
        // counts as read, unlike an empty file in readFile.
        if (got == 0) break;
        sink(data, size_t(got));
    }
    callback(context, data, size, QVSL_PHASE_END);
    return code;
}

uint32_t readFile(DT_Node* library, DT_Node* object, bool registry, const Sink& sink) {
    IoFile file;
    uint32_t code = file.open(library, object, registry);
    if (code != QVSL_SUCCESS) return code;
    uint8_t* buffer = static_cast<uint8_t*>(QVSLAllocator(kFileChunk));
    if (buffer == nullptr) return QVSL_UNKNOWN_ERROR;
    uint64_t total = 0;
    for (;;) {
        uint32_t got = 0;
        if (!file.read(buffer, kFileChunk, got)) {
            code = QVSL_CALLBACK_READ_ERROR;
            break;
        }
        if (got == 0) break;
        total += got;
        sink(buffer, got);
    }
    // An empty file is an error, not a content with the hash of zero bytes.
    if (code == QVSL_SUCCESS && total == 0) code = QVSL_FAILED_TO_CALCULATE_HASH;
    QVSLLiberator(buffer);
    return code;
}

uint32_t readContent(DT_Node* library, DT_Node* object, const Sink& sink) {
    switch (nodeKind(object)) {
    case kBufferedObject:
    case kBufferRegistry:
    case kBufferRegistryAlt:
        return readMemory(object, sink);
    case kFileObject:
        return readFile(library, object, false, sink);
    case kFileRegistry:
    case kFileRegistryAlt:
        return readFile(library, object, true, sink);
    default:
        // Bare hash objects end here, as they have no content to read; objectHash takes their
        // value before it gets this far.
        return QVSL_HASH_NOT_FOUND;
    }
}

// Folds every hashing property, in tree order, into the hash.
void foldProperties(DT_Node* library, DT_Node* object, uint8_t hash[32]) {
    // The walk starts behind the node's own record, so the object's value itself is not folded in.
    for (DT_Record* r = DT_GetNextProp(DT_GetNodeRecord(object, nullptr)); r != nullptr; r = DT_GetNextProp(r)) {
        if (idKind(DT_GetPropId(r)) != kHashingProperty || idType(DT_GetPropId(r)) != kTypeBinary) continue;
        DT_Binary value;
        std::memcpy(&value, DT_GetPropData(r), sizeof value);
        uint8_t start[32];
        std::memcpy(start, hash, 32);
        // The hash so far is the start value of the next one: with values a and b the result is
        // H(H(h, a), b), so a different order of properties gives a different hash. A null value
        // is folded in as zero bytes, not skipped.
        gost::hash3411(sbox(library), value.data, value.data == nullptr ? 0 : value.length, hash, start);
    }
}

bool cachedBinary(DT_Node* object, uint32_t id, uint8_t* out, uint32_t size) {
    DT_Record* r = DT_GetProp(object, nullptr, id);
    // A stored value of another size counts as absent, so the caller computes it anew and nothing
    // is written past `out`.
    if (r == nullptr || DT_GetPropValue(r, nullptr, 0) != size) return false;
    return DT_GetPropValue(r, out, size) == size;
}

bool storeBinary(DT_Node* object, uint32_t id, const uint8_t* data, uint32_t size) {
    DT_Record* r = DT_GetProp(object, nullptr, id);
    if (r != nullptr) return DT_SetPropValue(r, reinterpret_cast<DT_Word>(data), size) == size;
    return DT_AddProp(object, nullptr, id, reinterpret_cast<DT_Word>(data), size) != nullptr;
}

// Finds the first marker in a content fed in pieces: hashes the bytes
// before it and keeps the block when it is whole and ends with the end tag;
// otherwise hashes everything.
class MarkerScanner {
public:
    // Without hashing it only finds the block and counts the bytes before it.
    MarkerScanner(const gost::ExpandedSbox& s, bool hashing) : hash_(s), hashing_(hashing) {}

    // Searching looks for the marker, Collecting gathers a block behind it, and then either Done
    // or Plain holds until the end. What is held in pending_ survives between calls, so a marker
    // or block may be split over pieces: with two marker bytes at the end of one piece, held_ is 2
    // and the next piece is compared from the third.
    void feed(const uint8_t* p, size_t n) {
        while (n > 0) {
            switch (state_) {
            case State::Done:
                return;
            case State::Plain:
                hashBytes(p, n);
                return;
            case State::Collecting: {
                size_t take = kBlockSize - held_ < n ? kBlockSize - held_ : n;
                std::memcpy(pending_ + held_, p, take);
                held_ += take;
                p += take;
                n -= take;
                if (held_ == kBlockSize) {
                    // Only the first marker gets a chance. If the end tag is missing, the gathered
                    // bytes turn out to be ordinary content: they are hashed, and the rest follows
                    // without another search.
                    if (pending_[92] == kEndTag[0] && pending_[93] == kEndTag[1]) {
                        state_ = State::Done;
                        found_ = true;
                        return;
                    }
                    flushPending();
                    state_ = State::Plain;
                }
                break;
            }
            case State::Searching: {
                if (held_ == 0) {
                    // With nothing held, everything before the next possible marker start goes to
                    // the hash in one step instead of byte by byte.
                    const void* cr = std::memchr(p, kMarker[0], n);
                    size_t before = cr == nullptr ? n : size_t(static_cast<const uint8_t*>(cr) - p);
                    hashBytes(p, before);
                    p += before;
                    n -= before;
                    if (n == 0) return;
                    pending_[held_++] = *p++;
                    --n;
                    break;
                }
                uint8_t b = *p;
                if (b == kMarker[held_]) {
                    pending_[held_++] = b;
                    ++p;
                    --n;
                    if (held_ == 4) state_ = State::Collecting;
                } else {
                    // b is not consumed, so the next round examines it as a possible start. If the
                    // first marker byte comes twice in a row, the first one is hashed as content
                    // and the second one begins a new attempt.
                    flushPending();  // the marker's bytes are all different: restart at b
                }
                break;
            }
            }
        }
    }

    // True when a block was found; hash of the bytes before it (or of all).
    bool finish(uint8_t hash[32], uint8_t block[kBlockSize]) {
        // A content that ends inside a marker or a block leaves bytes in pending_. They belong to
        // the content and must enter the hash and the count, so signedLength is complete only
        // after finish.
        if (!found_) flushPending();
        hash_.finish(hash);
        if (found_) std::memcpy(block, pending_, kBlockSize);
        else std::memset(block, 0, kBlockSize);
        return found_;
    }

    uint64_t signedLength() const { return hashed_; }

private:
    enum class State { Searching, Collecting, Plain, Done };

    void hashBytes(const uint8_t* p, size_t n) {
        if (n == 0) return;
        if (hashing_) hash_.update(p, n);
        // Counted even when hashing is off, which is what the length-only use relies on.
        hashed_ += n;
    }
    void flushPending() {
        hashBytes(pending_, held_);
        held_ = 0;
    }

    gost::Hash3411 hash_;
    bool hashing_;
    State state_ = State::Searching;
    uint8_t pending_[kBlockSize] = {};
    size_t held_ = 0;
    bool found_ = false;
    uint64_t hashed_ = 0;
};

// Verifies a block with each key of the collection in turn.
uint32_t verifyBlock(DT_Node* library, const uint8_t hash[32], const uint8_t block[kBlockSize], DT_Node* keys) {
    // Needed for a block taken from the cache: a content without a signature has left a zeroed
    // block there, and the found flag of the scan is gone by then.
    if (block[92] != kEndTag[0] || block[93] != kEndTag[1]) return QVSL_SIGNATURE_NOT_FOUND;
    KitVerifier* verifier = libraryVerifier(library);
    if (verifier == nullptr) return QVSL_CRYPTO_LIBRARY_ERROR;
    DT_Node* routines = DT_GetFirstChild(keys, nullptr, 0);
    // A success left from an earlier check must not stand when the collection has no entries and
    // the loop below never stores a result.
    if (resultOf(library) == QVSL_SUCCESS || DT_GetProp(library, nullptr, kResultId) == nullptr)
        setResult(library, QVSL_SIGNATURE_NOT_VALID);
    uint32_t outcome = QVSL_SIGNATURE_NOT_VALID;
    // The first child holds the service routines, so the keys begin at its sibling. They are tried
    // in order until one succeeds; if none does, the outcome of the last one is returned.
    for (DT_Node* entry = DT_GetNextSibling(routines, nullptr); entry != nullptr;
         entry = DT_GetNextSibling(entry, nullptr)) {
        uint8_t decoded[kDecodedSize] = {};
        decodeSignatureText(reinterpret_cast<const char*>(block + 4), kTextSize, decoded, sizeof decoded);
        if (decoded[0] != kBlockFormat || decoded[1] != kBlockSignatureLength) {
            outcome = QVSL_SIGNATURE_NOT_VALID;
        } else {
            uint8_t key[100] = {};
            DT_Record* value = DT_GetNodeRecord(entry, nullptr);
            uint32_t have = DT_GetPropValue(value, nullptr, 0);
            // Zero stands for a key that gave no usable answer: not binary, shorter than 64 bytes,
            // refused by setKey, or an answer without a translation. It is no success, because
            // QVSL_SUCCESS is a nonzero code.
            outcome = 0;
            if (idType(value->id) == kTypeBinary && have >= 64) {
                DT_GetPropValue(value, key, 64);
                if (verifier->setKey(key, 64) == 0) {
                    uint32_t code = 0;
                    // The signature starts behind the two bytes for format and length. The
                    // verifier's answer becomes a result code only through the routines node of
                    // this collection.
                    if (!translateAnswer(routines, int(verifier->verify(hash, decoded + 2)), code)) code = 0;
                    outcome = code;
                }
                verifier->clearKey();
            }
            gost::secureClear(key, sizeof key);
            // The caller's copy of the key goes too.
            if (have > 0) {
                std::vector<uint8_t> zeros(have, 0);
                // Overwriting makes the entry useless for a second check, so a caller that wants
                // to keep its collection has to pass a copy.
                DT_SetPropValue(value, reinterpret_cast<DT_Word>(zeros.data()), have);
            }
        }
        setResult(library, outcome);
        if (outcome == QVSL_SUCCESS) break;
    }
    return outcome;
}

}  // namespace

ObjectHasher::ObjectHasher(DT_Node* library) : library_(library), hash_(sbox(library)) {}

void ObjectHasher::finish(DT_Node* object, uint8_t hash[32]) {
    // The same order as in objectHash, content first and properties after, so both give the same
    // hash for the same bytes.
    hash_.finish(hash);
    foldProperties(library_, object, hash);
}

uint32_t userPropId(uint32_t n) { return makeId(kTypeBinary, kUserProperty, n); }

bool setUserProperty(DT_Node* object, uint32_t n, const void* data, uint32_t size) {
    return storeBinary(object, userPropId(n), static_cast<const uint8_t*>(data), size);
}

bool setUserNumber(DT_Node* object, uint32_t n, uint32_t value) {
    // The number is kept as its four bytes in memory order, so readers fetch it as a 4-byte value.
    return setUserProperty(object, n, &value, sizeof value);
}

uint32_t objectHash(DT_Node* library, DT_Node* object, uint8_t hash[32]) {
    // The cached value already includes the hashing properties.
    if (cachedBinary(object, kObjectHashId, hash, 32)) return QVSL_SUCCESS;
    uint32_t kind = nodeKind(object);
    if (kind == kFileRegistry || kind == kBufferRegistry) return QVSL_HASH_NOT_FOUND;  // type lists
    if (kind == kHashObject) {
        DT_Record* own = DT_GetNodeRecord(object, nullptr);
        // A bare hash object supplies its value in place of a content hash, and its hashing
        // properties are folded in below as for other objects.
        if (DT_GetPropValue(own, nullptr, 0) != 32) return QVSL_HASH_NOT_FOUND;
        DT_GetPropValue(own, hash, 32);
    } else {
        gost::Hash3411 h(sbox(library));
        uint32_t code = readContent(library, object, [&h](const uint8_t* p, size_t n) { h.update(p, n); });
        if (code != QVSL_SUCCESS) return code;
        h.finish(hash);
    }
    foldProperties(library, object, hash);
    if (!storeBinary(object, kObjectHashId, hash, 32)) return QVSL_DATA_PROCESSING_ERROR;
    return QVSL_SUCCESS;
}

uint32_t insideSignatureCheck(DT_Node* library, DT_Node* object, DT_Node* keys, uint8_t* contentHash) {
    uint8_t hash[32], block[kBlockSize];
    uint32_t code;
    // The cache serves only when no content hash is wanted, since that hash has to come from the
    // same read as the checked signature. Hash and block are needed together; if one is missing,
    // the content is read again.
    if (contentHash == nullptr && cachedBinary(object, kCachedHashId, hash, 32) &&
        cachedBinary(object, kCachedBlockId, block, kBlockSize)) {
        code = verifyBlock(library, hash, block, keys);
    } else {
        MarkerScanner scanner(sbox(library), true);
        ObjectHasher whole(library);
        // One read feeds both hashes: the scanner stops hashing at the block, while the other hash
        // takes in the whole content, block included.
        code = readContent(library, object, [&](const uint8_t* p, size_t n) {
            scanner.feed(p, n);
            if (contentHash != nullptr) whole.update(p, n);
        });
        if (code != QVSL_SUCCESS) {
            setResult(object, code);
            return code;
        }
        // Handed back before the signature is verified, so it says nothing about the outcome;
        // callers go by the returned code.
        if (contentHash != nullptr) whole.finish(object, contentHash);
        bool found = scanner.finish(hash, block);
        foldProperties(library, object, hash);
        if (!storeBinary(object, kCachedHashId, hash, 32) || !storeBinary(object, kCachedBlockId, block, kBlockSize))
            return QVSL_DATA_PROCESSING_ERROR;
        if (found) {
            uint64_t length = scanner.signedLength();
            // Lengths that do not fit 32 bits are held at the maximum: a block behind 5 GiB of
            // content is stored as 0xFFFFFFFF, not as a wrapped small number.
            setUserNumber(object, kPropSignedLength, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(length));
        }
        code = found ? verifyBlock(library, hash, block, keys) : QVSL_SIGNATURE_NOT_FOUND;
    }
    setResult(object, code);
    return code;
}

uint32_t signedLength(DT_Node* library, DT_Node* object, uint32_t& length) {
    MarkerScanner scanner(sbox(library), false);
    uint32_t code = readContent(library, object, [&scanner](const uint8_t* p, size_t n) { scanner.feed(p, n); });
    if (code != QVSL_SUCCESS) return code;
    uint8_t hash[32], block[kBlockSize];
    // The hash and block are discarded, but the call is needed to count bytes still held. If 1000
    // bytes end in two marker bytes, the count is 998 before it and 1000 after.
    scanner.finish(hash, block);
    uint64_t n = scanner.signedLength();
    length = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
    return QVSL_SUCCESS;
}

DT_Node* newKeyCollection() {
    DT_Node* keys = DT_AddNode(nullptr, nullptr, makeId(kTypeNone, kList, 0), 0, 0);
    if (keys == nullptr) return nullptr;
    // Added before any entry because verifyBlock takes the first child for the routines and the
    // nodes behind it for keys. The caller owns the collection and removes it.
    if (addServiceRoutines(keys) == nullptr) {
        DT_RemoveNode(keys, nullptr);
        return nullptr;
    }
    return keys;
}

}  // namespace qvsl
}  // namespace VXUPD
