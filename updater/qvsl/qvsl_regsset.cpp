// The registry set of a library instance (preparation) and the check of
// objects against it.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_model.h"
#include "qvsl_set.h"

using namespace VXUPD::qvsl;

namespace VXUPD {
namespace qvsl {

// Builds a library's set of accepted registries and checks objects against it. Preparation copies
// the caller's list and works down a chain of signatures: root keys verify the base registry, its
// entries supply the keys for key registries, and those supply the keys for the registries of
// single types, which are kept in one group per type. The check then looks up an object's hash in
// those groups and falls back to the signature inside the object. Both work on copies and write
// results back to the caller's nodes. The library tree is the shared state, so a check depends on
// what earlier preparations attached there.
bool isRegistry(DT_Node* node) {
    uint32_t k = nodeKind(node);
    return isListedObject(node) &&
           (k == kFileRegistry || k == kBufferRegistry || k == kFileRegistryAlt || k == kBufferRegistryAlt);
}

// The path ends at the 0 entry, so the search goes exactly one level down. Passing id 0 would make
// the path empty.
DT_Node* childById(DT_Node* parent, uint32_t id) {
    const uint32_t path[] = {id, 0};
    return DT_FindNode(parent, path);
}

// A registry that has been read carries its tree as first child; null therefore means that no tree
// is attached yet.
DT_Node* loadedTree(DT_Node* registry) { return DT_GetFirstChild(registry, nullptr, 0); }

// Both conditions matter: a node with the root identifier that hangs below another node is not
// taken for a library.
bool isLibrary(DT_Node* node) {
    return node != nullptr && nodeId(node) == makeId(kTypeNone, kLibraryRoot, 0) &&
           DT_GetParent(node, nullptr) == nullptr;
}

// A verified hash carries the type it was verified for: a content signed
// by a key of one type never passes as verified for another.
bool hashVerified(DT_Node* library, const uint8_t hash[32], uint32_t type) {
    for (DT_Node* c = DT_GetFirstChild(library, nullptr, 0); c != nullptr; c = DT_GetNextSibling(c, nullptr)) {
        if (nodeKind(c) != kHash || registryType(c) != type) continue;
        uint8_t v[32];
        // The length is asked for with a null buffer first, so a value of another size is never
        // read into the 32 bytes of v.
        DT_Record* r = DT_GetNodeRecord(c, nullptr);
        if (DT_GetPropValue(r, nullptr, 0) == 32 && DT_GetPropValue(r, v, 32) == 32 && std::memcmp(v, hash, 32) == 0)
            return true;
    }
    return false;
}

// Remembers a successful signature check, so that verifyRegistry can skip it for the same content
// and type. The pair is stored once; when there is no free index or no memory nothing is recorded,
// and the signature is simply checked again next time.
void recordVerified(DT_Node* library, const uint8_t hash[32], uint32_t type) {
    if (hashVerified(library, hash, type)) return;
    uint32_t index = freshChildIndex(library, kHash);
    DT_Node* node = index == 0 ? nullptr
                               : DT_AddNode(library, nullptr, makeId(kTypeBinary, kHash, index),
                                            reinterpret_cast<DT_Word>(hash), 32);
    // A hash without its type would not say what it was verified for, so the node goes again if
    // the type cannot be added.
    if (node != nullptr && DT_AddProp(node, nullptr, kRegistryTypePropId, type, 4) == nullptr)
        DT_RemoveNode(node, nullptr);
}

// Finds the list that addTypesOf fills, creating the container and the list when they are missing.
// An existing first list is reused, whatever it was made from. Null means that one of the two
// could not be created.
DT_Node* typeListNode(DT_Node* library) {
    DT_Node* container = childById(library, kTypeContainerId);
    if (container == nullptr) container = DT_AddNode(library, nullptr, kTypeContainerId, 0, 0);
    if (container == nullptr) return nullptr;
    DT_Node* first = DT_GetFirstChild(container, nullptr, 0);
    if (first != nullptr) return first;
    uint32_t index = freshChildIndex(container, kTypeList);
    return index == 0 ? nullptr : DT_AddNode(container, nullptr, makeId(kTypeNone, kTypeList, index), 0, 0);
}

bool sameFilterRecords(DT_Node* entry, DT_Node* typeEntry) {
    for (DT_Record* r = DT_GetNodeRecord(entry, nullptr); r != nullptr; r = DT_GetNextProp(r)) {
        uint32_t kind = idKind(DT_GetPropId(r));
        if (kind < 1 || kind > 3) continue;
        DT_Record* other = DT_GetProp(typeEntry, nullptr, DT_GetPropId(r));
        if (other == nullptr || DT_GetPropValue(other, nullptr, 0) != DT_GetPropValue(r, nullptr, 0)) return false;
    }
    return true;
}

// The registry types that the entries of an accepted key registry name.
void addTypesOf(DT_Node* library, DT_Node* keyRegistry) {
    for (DT_Node* entry = DT_GetFirstChild(keyRegistry, nullptr, 0); entry; entry = DT_GetNextSibling(entry, nullptr)) {
        uint32_t type = registryType(entry);
        // Type 0 stands for an entry that names no type; there is nothing to look for then.
        if (type == 0) continue;
        DT_Node* list = typeListNode(library);
        if (list == nullptr) return;
        // The same type may stand in the list several times with different filter records, so an
        // entry counts as known by type and filter records together, not by type alone.
        bool known = false;
        for (DT_Node* t = DT_GetFirstChild(list, nullptr, 0); t && !known; t = DT_GetNextSibling(t, nullptr)) {
            uint32_t v = 0;
            DT_GetPropValue(DT_GetNodeRecord(t, nullptr), &v, 4);
            known = v == type && sameFilterRecords(entry, t);
        }
        if (known) continue;
        uint32_t index = freshChildIndex(list, kTypeEntry);
        DT_Node* t = index == 0 ? nullptr : DT_AddNode(list, nullptr, makeId(kTypeU32, kTypeEntry, index), type, 4);
        if (t == nullptr) continue;
        // Records of kinds 1 to 3 are carried over because collectTypes later matches the type
        // entry against the caller's filters. Kind 3 is stored as binary under the same index, the
        // others keep their identifier.
        bool ok = true;
        for (DT_Record* r = DT_GetNodeRecord(entry, nullptr); r != nullptr && ok; r = DT_GetNextProp(r)) {
            uint32_t id = DT_GetPropId(r);
            uint32_t kind = idKind(id);
            if (kind < 1 || kind > 3) continue;
            uint32_t copyId = kind == 3 ? makeId(kTypeBinary, 3, idIndex(id)) : id;
            DT_Record* copy = DT_GetProp(t, nullptr, copyId);
            if (copy == nullptr) copy = DT_AddProp(t, nullptr, copyId, 0, 0);
            ok = copy != nullptr && (kind == 3 ? [&] {
                // The extra byte keeps the buffer from being empty when the reported length is 0.
                std::vector<uint8_t> bytes(DT_GetPropValue(r, nullptr, 0) + 1);
                uint32_t n = DT_GetPropValue(r, bytes.data(), uint32_t(bytes.size()));
                return n == 0 || DT_SetPropValue(copy, reinterpret_cast<DT_Word>(bytes.data()), n) == n;
            }() : DT_CopyValue(copy, r) != 0);
        }
        // An entry with part of its filter records would be matched by other rules than the
        // registry entry it came from, so it is dropped as a whole.
        if (!ok) DT_RemoveNode(t, nullptr);
    }
}

// Gives the types to work on, in order and without duplicates. A nonzero first leads the result
// without being matched against the filters; the listed types follow if their entry matches. With
// first 5 and matching entries 7, 5, 7 the result is 5, 7. Without a type container only first can
// be in it.
std::vector<uint32_t> collectTypes(DT_Node* library, DT_Node* filters, uint32_t first) {
    std::vector<uint32_t> types;
    if (first != 0) types.push_back(first);
    DT_Node* container = childById(library, kTypeContainerId);
    for (DT_Node* list = DT_GetFirstChild(container, nullptr, 0); list; list = DT_GetNextSibling(list, nullptr))
        for (DT_Node* t = DT_GetFirstChild(list, nullptr, 0); t; t = DT_GetNextSibling(t, nullptr)) {
            uint32_t v = 0;
            if (DT_GetPropValue(DT_GetNodeRecord(t, nullptr), &v, 4) != 4 || !entryMatches(filters, t)) continue;
            bool seen = false;
            for (uint32_t have : types) seen = seen || have == v;
            if (!seen) types.push_back(v);
        }
    return types;
}

// The group's index is the low 16 bits of the type: type 0x10005 gives index 5. prepareTyped
// creates groups under the same identifier, so both places must change together.
DT_Node* groupOf(DT_Node* library, uint32_t type) {
    return childById(library, makeId(kTypeNone, kGroup, type & 0xffff));
}

// Tells whether a registry tree holds the hash, in either of two layouts: one array property, or
// one child node per hash.
bool registryLists(DT_Node* registry, const uint8_t hash[32]) {
    DT_Record* array = DT_GetProp(registry, nullptr, kHashArrayId);
    // An array, once present, decides alone: the child nodes are not searched even if the array is
    // empty or lacks the hash.
    if (array != nullptr) {
        for (uint32_t k = 0, n = DT_GetArrayCount(array); k < n; ++k) {
            uint8_t v[33];
            if (DT_GetArrayItem(array, k, v, sizeof v) == 32 && std::memcmp(v, hash, 32) == 0) return true;
        }
        return false;
    }
    for (DT_Node* e = DT_GetFirstChild(registry, nullptr, 0); e; e = DT_GetNextSibling(e, nullptr)) {
        uint8_t v[33];
        DT_Record* rec = DT_GetNodeRecord(e, nullptr);
        // Entries may carry values of other types, so the record must be binary and exactly 32
        // bytes long before it is compared.
        if (idType(DT_GetPropId(rec)) == kTypeBinary && DT_GetPropValue(rec, nullptr, 0) == 32 &&
            DT_GetPropValue(rec, v, 32) == 32 && std::memcmp(v, hash, 32) == 0)
            return true;
    }
    return false;
}

}  // namespace qvsl
}  // namespace VXUPD

namespace {

// Compares with the hash that findNextRegistry stored in the tree on acceptance. A tree without
// that property matches nothing.
bool sameHash(DT_Node* tree, const uint8_t hash[32]) {
    uint8_t other[32];
    DT_Record* r = DT_GetProp(tree, nullptr, kRegistryHashId);
    return r != nullptr && DT_GetPropValue(r, nullptr, 0) == 32 && DT_GetPropValue(r, other, 32) == 32 &&
           std::memcmp(other, hash, 32) == 0;
}

// Where the keys that sign a registry come from.
struct KeySource {
    // RootKeys ignores the node, Tree takes the entries of the node itself, and KeyRegistries
    // takes the entries of each child of the node. With the last two a null node is allowed and
    // ends as QVSL_KEY_NOT_FOUND.
    enum class From { RootKeys, Tree, KeyRegistries } from;
    DT_Node* node;  // the tree, or the key container
};

// The root key registry read as a tree; null when none is set or it cannot
// be read.
DT_Node* rootKeyTree(DT_Node* library, uint32_t& code) {
    std::vector<uint8_t> image;
    if (!rootKeyImage(image)) {
        code = QVSL_KEY_NOT_FOUND;
        return nullptr;
    }
    DT_Node* holder = nullptr;
    if (QVSL_ParList_Create(&holder) != QVSL_SUCCESS) {
        code = QVSL_DATA_PROCESSING_ERROR;
        return nullptr;
    }
    // The image is wrapped in a temporary list because readRegistry works on a registry node. The
    // holder is deleted right after reading, while the tree lives on and belongs to the caller,
    // who has to remove it.
    DT_Node* reg = QVSL_ParList_AddRegistry(holder, 1, image.data(), uint32_t(image.size()), nullptr, nullptr);
    DT_Node* tree = nullptr;
    code = reg == nullptr ? QVSL_DATA_PROCESSING_ERROR : readRegistry(library, reg, 0, &tree);
    QVSL_ParList_Delete(holder);
    return code == QVSL_SUCCESS ? tree : nullptr;
}

// A key collection with the keys of type T from a source; null with a code.
DT_Node* collectKeys(DT_Node* library, const KeySource& source, uint32_t type, uint32_t& code) {
    // The returned collection belongs to the caller, who removes it after the signature check. On
    // the paths that return null it is removed here.
    DT_Node* keys = newKeyCollection();
    if (keys == nullptr) {
        code = QVSL_DATA_PROCESSING_ERROR;
        return nullptr;
    }
    bool any = false;
    if (source.from == KeySource::From::RootKeys) {
        DT_Node* tree = rootKeyTree(library, code);
        if (tree != nullptr) {
            any = collectEntries(nullptr, type, tree, keys);
            DT_RemoveNode(tree, nullptr);
        } else {
            DT_RemoveNode(keys, nullptr);
            return nullptr;
        }
    } else if (source.from == KeySource::From::Tree) {
        any = source.node != nullptr && collectEntries(nullptr, type, source.node, keys);
    } else if (source.node != nullptr) {
        // The call stands before "|| any" on purpose: the other way round, the first registry that
        // yields a key would keep the remaining ones from being collected.
        for (DT_Node* reg = DT_GetFirstChild(source.node, nullptr, 0); reg; reg = DT_GetNextSibling(reg, nullptr))
            any = collectEntries(nullptr, type, reg, keys) || any;
    }
    // An empty collection is reported as missing keys, not as a failed signature; verifyInsideCode
    // relies on that code to tell the two apart.
    if (!any) {
        DT_RemoveNode(keys, nullptr);
        code = QVSL_KEY_NOT_FOUND;
        return nullptr;
    }
    code = QVSL_SUCCESS;
    return keys;
}

uint32_t verifyRegistry(DT_Node* library, DT_Node* registry, uint32_t type, const KeySource& source) {
    uint8_t hash[32];
    uint32_t code = objectHash(library, registry, hash);
    // Content already verified for this type needs no keys at all. If the hash cannot be computed,
    // the code is overwritten below and the signature check decides.
    if (code == QVSL_SUCCESS && hashVerified(library, hash, type)) return QVSL_SUCCESS;
    DT_Node* keys = collectKeys(library, source, type, code);
    if (keys == nullptr) return code;
    code = insideSignatureCheck(library, registry, keys);
    DT_RemoveNode(keys, nullptr);
    // The hash is taken afresh after the check, so the one recorded belongs to the object as it is
    // now. Failing to get it costs the record, not the verdict.
    if (code == QVSL_SUCCESS && objectHash(library, registry, hash) == QVSL_SUCCESS)
        recordVerified(library, hash, type);
    return code;
}

// The state of one preparation. Registries start in work and go to scratch once they are dealt
// with; those that fail stay in work with their code. Shrinking work is what lets the loops over
// findNextRegistry end. The library outlives the preparation, the two lists do not.
struct Preparation {
    DT_Node* library;
    DT_Node* work;
    DT_Node* scratch;
    std::set<uint32_t> basesSeen;  // types that got a base registry in this preparation
};

// The registry node keeps its result in scratch, where copyResultsBack looks for it. A loop that
// goes on after this call must have fetched the next sibling before.
void moveToScratch(Preparation& p, DT_Node* registry) {
    DT_DetachNode(registry, nullptr);
    appendChild(p.scratch, registry);
}

// The next registry of type T: see the registry set's description.
uint32_t findNextRegistry(Preparation& p, uint32_t type, const KeySource& keys, bool baseFlag, DT_Node* group,
                          DT_Node** tree, bool* isBase) {
    for (DT_Node* reg = DT_GetFirstChild(p.work, nullptr, 0); reg; reg = DT_GetNextSibling(reg, nullptr)) {
        DT_Node* loaded = isRegistry(reg) ? loadedTree(reg) : nullptr;
        if (loaded == nullptr || registryType(loaded) != type) continue;
        // Detached before the registry moves, so that deleting scratch at the end does not take
        // the tree along. From here on the caller owns it.
        DT_DetachNode(loaded, nullptr);
        setResult(reg, QVSL_SUCCESS);
        moveToScratch(p, reg);
        *tree = loaded;
        if (isBase) *isBase = DT_GetProp(loaded, nullptr, kAdditionalMarkerId) == nullptr;
        return QVSL_SUCCESS;
    }
    DT_Node* next = nullptr;
    for (DT_Node* reg = DT_GetFirstChild(p.work, nullptr, 0); reg; reg = next) {
        next = DT_GetNextSibling(reg, nullptr);
        if (!isRegistry(reg) || loadedTree(reg) != nullptr) continue;
        // Only registries whose header names T are candidates for T.
        uint32_t headerCode = readRegistry(p.library, reg, type, nullptr);
        // The result stays untouched, since the registry may belong to a type that is looked for
        // later. If no step takes it and it has no error of its own, QVSL_PrepareRegsSet finally
        // marks it QVSL_INVALID_OBJECT_TYPE.
        if (headerCode == QVSL_INVALID_REGISTRY_OBJECT_TYPE) continue;
        if (headerCode != QVSL_SUCCESS) {
            setResult(reg, headerCode);
            continue;
        }
        uint8_t hash[32];
        // Content equal to a tree already in the group is settled without another signature check.
        // The tree handed back then still belongs to the group, so on QVSL_ALREADY_IN_SET a caller
        // must neither attach nor remove it.
        if (group != nullptr && objectHash(p.library, reg, hash) == QVSL_SUCCESS) {
            for (DT_Node* in = DT_GetFirstChild(group, nullptr, 0); in; in = DT_GetNextSibling(in, nullptr)) {
                if (!sameHash(in, hash)) continue;
                setResult(reg, QVSL_SUCCESS);
                moveToScratch(p, reg);
                *tree = in;
                return QVSL_ALREADY_IN_SET;
            }
        }
        // The signature comes before the full read: up to this point only the header has been
        // looked at, and the content is turned into a tree after it has been verified.
        uint32_t code = verifyRegistry(p.library, reg, type, keys);
        DT_Node* loaded = nullptr;
        if (code == QVSL_SUCCESS) code = readRegistry(p.library, reg, type, &loaded);
        if (code == QVSL_SUCCESS && registryType(loaded) != type) {
            appendChild(reg, loaded);
            code = QVSL_INVALID_OBJECT_TYPE;
            loaded = nullptr;
        }
        bool base = loaded != nullptr && DT_GetProp(loaded, nullptr, kAdditionalMarkerId) == nullptr;
        // A type has at most one base registry, which is a tree without the additional marker and
        // sits at index 0 of the group. If index 0 holds a base with hash A, a second base with
        // hash B gets QVSL_ANOTHER_BASE_REGISTRY, while an additional registry passes. prepareRoot
        // and prepareKeys switch the rule off with baseFlag.
        if (code == QVSL_SUCCESS && baseFlag && base) {
            DT_Node* groupBase = group != nullptr ? childById(group, makeId(kTypeNone, kGroup, 0)) : nullptr;
            if (groupBase != nullptr && objectHash(p.library, reg, hash) == QVSL_SUCCESS && sameHash(groupBase, hash)) {
                DT_RemoveNode(loaded, nullptr);
                setResult(reg, QVSL_SUCCESS);
                moveToScratch(p, reg);
                *tree = groupBase;
                return QVSL_ALREADY_IN_SET;
            }
            if (groupBase != nullptr || p.basesSeen.count(type)) code = QVSL_ANOTHER_BASE_REGISTRY;
        }
        setResult(reg, code);
        if (code != QVSL_SUCCESS) {
            if (loaded != nullptr) DT_RemoveNode(loaded, nullptr);
            continue;
        }
        // The stored hash is how sameHash recognizes this registry in later calls and later
        // preparations. Without it a duplicate would be accepted again, so a registry whose hash
        // cannot be stored is rejected.
        if (objectHash(p.library, reg, hash) != QVSL_SUCCESS ||
            DT_AddProp(loaded, nullptr, kRegistryHashId, reinterpret_cast<DT_Word>(hash), 32) == nullptr) {
            DT_RemoveNode(loaded, nullptr);
            setResult(reg, QVSL_DATA_PROCESSING_ERROR);
            continue;
        }
        // Noted after the last step that can fail, so a base that was rejected does not block the
        // next candidate for the type.
        if (baseFlag && base) p.basesSeen.insert(type);
        moveToScratch(p, reg);
        *tree = loaded;
        if (isBase) *isBase = base;
        return QVSL_SUCCESS;
    }
    // Also the answer when there were candidates and each one failed; the reasons are then in the
    // results of the registries, not in this code.
    return QVSL_REGISTRY_NOT_FOUND;
}

// Takes one registry of the root type, signed by a root key. It must be found and accepted even
// when the library already has its base; the existing base then stays and the new tree is dropped.
uint32_t prepareRoot(Preparation& p) {
    DT_Node* tree = nullptr;
    uint32_t code = findNextRegistry(p, kRootType, KeySource{KeySource::From::RootKeys, nullptr}, false, nullptr,
                                     &tree, nullptr);
    if (code != QVSL_SUCCESS) return code;
    if (childById(p.library, kBaseId) != nullptr) {
        DT_RemoveNode(tree, nullptr);
        return QVSL_SUCCESS;
    }
    // Kind and index are set while the tree is still detached, so it enters the library under its
    // final identifier.
    DT_SetNodeKind(tree, nullptr, kBaseRegistry, DT_COPY_NO_CHILDREN);
    DT_SetNodeIndex(tree, nullptr, 0);
    if (!DT_AttachNode(p.library, nullptr, tree, 0)) {
        DT_RemoveNode(tree, nullptr);
        return QVSL_DATA_PROCESSING_ERROR;
    }
    return QVSL_SUCCESS;
}

// Accepts key registries until none is left, with the base registry's entries as keys. If the
// caller's list brings no type lists, the types to look for are taken from the accepted key
// registries instead, which creates the type container and makes readTypeLists return at once.
uint32_t prepareKeys(Preparation& p, bool& typeLists) {
    DT_Node* container = childById(p.library, kKeyContainerId);
    if (container == nullptr) container = DT_AddNode(p.library, nullptr, kKeyContainerId, 0, 0);
    if (container == nullptr) return QVSL_DATA_PROCESSING_ERROR;
    DT_Node* base = childById(p.library, kBaseId);
    int accepted = 0;
    for (;;) {
        DT_Node* tree = nullptr;
        uint32_t code = findNextRegistry(p, kKeyRegistryType, KeySource{KeySource::From::Tree, base}, false,
                                         container, &tree, nullptr);
        // The duplicate has already left work, so going on cannot find it again, and the tree
        // stays with the container.
        if (code == QVSL_ALREADY_IN_SET) continue;
        if (code != QVSL_SUCCESS) break;
        uint32_t index = freshChildIndex(container, kKeyRegistry);
        DT_SetNodeKind(tree, nullptr, kKeyRegistry, DT_COPY_NO_CHILDREN);
        if (index == 0 || !DT_SetNodeIndex(tree, nullptr, index)) {
            DT_RemoveNode(tree, nullptr);
            return QVSL_DATA_PROCESSING_ERROR;
        }
        appendChild(container, tree);
        if (!typeLists) addTypesOf(p.library, tree);
        ++accepted;
    }
    // Finding nothing new is an error only if the container is empty too. With key registries from
    // an earlier preparation the step succeeds; otherwise the container just created is taken away
    // again.
    if (accepted == 0 && DT_GetFirstChild(container, nullptr, 0) == nullptr) {
        DT_RemoveNode(container, nullptr);
        return QVSL_REGISTRY_NOT_FOUND;
    }
    return QVSL_SUCCESS;
}

// Without a type-list container in the library, the type-list registries
// of the list (kinds 14 and 15) are read, unverified: they only name the
// types whose registries are looked for, each of which must still be signed
// by a key of its type. The lists are kept in a new container.
void readTypeLists(Preparation& p) {
    if (childById(p.library, kTypeContainerId) != nullptr) return;
    DT_Node* container = nullptr;
    DT_Node* next = nullptr;
    for (DT_Node* reg = DT_GetFirstChild(p.work, nullptr, 0); reg; reg = next) {
        // Fetched first because the body moves reg out of this list.
        next = DT_GetNextSibling(reg, nullptr);
        uint32_t kind = nodeKind(reg);
        if (!isRegistry(reg) || (kind != kFileRegistry && kind != kBufferRegistry) || loadedTree(reg) != nullptr)
            continue;
        DT_Node* tree = nullptr;
        uint32_t code = readRegistry(p.library, reg, kTypeListType, &tree);
        if (code == QVSL_SUCCESS) {
            // Created at the first list that can be read. An empty container left by unreadable
            // lists would make the next preparation believe that its type lists are already there.
            if (container == nullptr) container = DT_AddNode(p.library, nullptr, kTypeContainerId, 0, 0);
            uint32_t index = container != nullptr ? freshChildIndex(container, kTypeList) : 0;
            if (index == 0 || !DT_SetNodeKind(tree, nullptr, kTypeList, DT_COPY_NO_CHILDREN) ||
                !DT_SetNodeIndex(tree, nullptr, index)) {
                DT_RemoveNode(tree, nullptr);
                code = QVSL_DATA_PROCESSING_ERROR;
            } else {
                appendChild(container, tree);
            }
        }
        setResult(reg, code);
        // Moved even when reading failed. The registry keeps that code and is not offered again as
        // a registry of one of the types.
        moveToScratch(p, reg);
    }
}

// Fills the groups type by type, with the keys of the accepted key registries. It must run after
// prepareKeys, which leaves the key container and possibly the types behind.
uint32_t prepareTyped(Preparation& p, DT_Node* filters, uint32_t first) {
    readTypeLists(p);
    std::vector<uint32_t> types = collectTypes(p.library, filters, first);
    if (types.empty()) return QVSL_INVALID_OBJECT_TYPE;
    DT_Node* keyContainer = childById(p.library, kKeyContainerId);
    bool anyGroup = false;
    uint32_t last = QVSL_SUCCESS;
    for (uint32_t type : types) {
        if (type == 0) continue;
        DT_Node* group = groupOf(p.library, type);
        // Taken before the loop, since group is also set when this run creates one. A type whose
        // group was there already counts as served even if this list adds nothing to it.
        bool existed = group != nullptr;
        bool acceptedHere = false;
        for (;;) {
            DT_Node* tree = nullptr;
            bool base = false;
            uint32_t code = findNextRegistry(p, type, KeySource{KeySource::From::KeyRegistries, keyContainer}, true,
                                             group, &tree, &base);
            if (code == QVSL_ALREADY_IN_SET) continue;
            if (code == QVSL_REGISTRY_NOT_FOUND) {
                if (existed || acceptedHere) anyGroup = true;
                last = code;
                break;
            }
            if (code != QVSL_SUCCESS) {
                last = code;
                break;
            }
            // Created with the first accepted registry, so a type without one leaves no empty
            // group. The next round passes the group on, which lets findNextRegistry see
            // duplicates and the base.
            if (group == nullptr) group = DT_AddNode(p.library, nullptr, makeId(kTypeNone, kGroup, type & 0xffff), 0, 0);
            // Index 0 is reserved for the base. For an additional registry 0 means that no index
            // was free, hence the separate test for it below.
            uint32_t index = base ? 0 : (group ? freshChildIndex(group, kGroup) : 0);
            if (group == nullptr || (!base && index == 0)) {
                DT_RemoveNode(tree, nullptr);
                last = QVSL_DATA_PROCESSING_ERROR;
                break;
            }
            DT_SetNodeKind(tree, nullptr, kGroup, DT_COPY_NO_CHILDREN);
            DT_SetNodeIndex(tree, nullptr, index);
            appendChild(group, tree);
            acceptedHere = true;
        }
    }
    // QVSL_REGISTRY_NOT_FOUND is the normal end of a type's loop and no failure. With types 5 and
    // 7 and a registry for 5 alone, anyGroup is true and last is QVSL_REGISTRY_NOT_FOUND, which
    // gives success.
    return (anyGroup || last == QVSL_REGISTRY_NOT_FOUND) ? QVSL_SUCCESS : last;
}

// Results back to the caller's registries, by position among the
// registries of the same full identifier.
void copyResultsBack(DT_Node* list, DT_Node* scratch) {
    // Copies that already gave their result. Without this, two registries with the same identifier
    // would both get the result of the first copy.
    std::vector<DT_Node*> done;
    for (DT_Node* reg = DT_GetFirstChild(list, nullptr, 0); reg; reg = DT_GetNextSibling(reg, nullptr)) {
        if (!isRegistry(reg)) continue;
        DT_Node* match = nullptr;
        for (DT_Node* s = DT_GetFirstChild(scratch, nullptr, 0); s && !match; s = DT_GetNextSibling(s, nullptr)) {
            if (nodeId(s) != nodeId(reg)) continue;
            bool used = false;
            for (DT_Node* d : done) used = used || d == s;
            if (!used) match = s;
        }
        if (match == nullptr) {
            DT_RemovePropById(reg, nullptr, kResultId);
            continue;
        }
        done.push_back(match);
        uint32_t code = resultOf(match);
        // Success is expressed by the absence of the result property, so an old code must be
        // removed and not just left alone.
        if (code == QVSL_SUCCESS) DT_RemovePropById(reg, nullptr, kResultId);
        else setResult(reg, code);
    }
}

// Remaining objects are still tried by the next step. Excluded is for an object whose own filter
// chooses no type; it is settled like an accepted one but keeps the call from succeeding.
enum class Fate { Remaining, Accepted, Excluded };

// The original belongs to the caller, the copy to the check, which removes it at the end. Results
// gather on the copy. The filter points into the original because the copy is made without
// children.
struct CheckedObject {
    DT_Node* original;
    DT_Node* copy;
    DT_Node* filter;  // the original's own filter node, or null
    Fate fate;
};

// The object's own filter node: a child of kind 9, index 0.
DT_Node* ownFilter(DT_Node* object) {
    for (DT_Node* c = DT_GetFirstChild(object, nullptr, 0); c; c = DT_GetNextSibling(c, nullptr))
        if (nodeKind(c) == kObjectFilterKind && nodeIndex(c) == 0) return c;
    return nullptr;
}

// A key collection source without a single key.
constexpr uint32_t kNoKeys = 0;

// The objects of one check and what became of them.
class Check {
public:
    // left_ starts as the number of objects, so they must all be Remaining here. It stays right as
    // long as fates change through settle alone; the list is held by reference and must outlive
    // this object.
    Check(DT_Node* library, std::vector<CheckedObject>& work) : library_(library), work_(work), left_(work.size()) {}

    size_t left() const { return left_; }
    size_t unfilteredLeft() const {
        size_t n = 0;
        for (const CheckedObject& w : work_) n += w.fate == Fate::Remaining && w.filter == nullptr;
        return n;
    }

    void settle(size_t i, Fate fate) {
        // A second verdict is ignored, so the first one stands and left_ goes down once per
        // object.
        if (work_[i].fate != Fate::Remaining) return;
        work_[i].fate = fate;
        --left_;
    }

    // Every registry of the group in turn; true when one lists the object.
    bool lookUp(size_t i, DT_Node* group) {
        if (group == nullptr || work_[i].fate != Fate::Remaining) return false;
        uint8_t hash[32];
        uint32_t h = objectHash(library_, work_[i].copy, hash);
        // The object stays Remaining with this code as its result, so its inside signature may
        // still be tried.
        if (h != QVSL_SUCCESS) {
            setResult(work_[i].copy, h);
            return false;
        }
        for (DT_Node* reg = DT_GetFirstChild(group, nullptr, 0); reg; reg = DT_GetNextSibling(reg, nullptr)) {
            if (!registryLists(reg, hash)) continue;
            settle(i, Fate::Accepted);
            // Tells how the object was accepted: 1 for a hash listed in a registry, 2, set in
            // verifyInsideCode, for an inside signature.
            setUserNumber(work_[i].original, QVSL_PROP_SIGNATURE_TYPE, 1);
            return true;
        }
        return false;
    }

    bool verifyInside(size_t i, const KeySource& source, uint32_t type) {
        // The code alone is not enough: it is also QVSL_SUCCESS when there were keys but the
        // signature failed.
        return verifyInsideCode(i, source, type) == QVSL_SUCCESS && work_[i].fate == Fate::Accepted;
    }

    // The object's inside signature with the keys of a type from a source:
    // kNoKeys when the source has none, else the code of collecting them
    // (success when there were keys; the object's outcome is its result).
    uint32_t verifyInsideCode(size_t i, const KeySource& source, uint32_t type) {
        // A settled object must not look like a source without keys, or the caller's loop would
        // stop before the objects behind it.
        if (work_[i].fate != Fate::Remaining) return QVSL_SUCCESS;
        uint32_t keysCode = QVSL_SUCCESS;
        DT_Node* keys = collectKeys(library_, source, type, keysCode);
        if (keys == nullptr) return keysCode == QVSL_KEY_NOT_FOUND ? kNoKeys : keysCode;
        // An object without a signature has not failed a check, so the result it had before, such
        // as QVSL_HASH_NOT_FOUND, is put back. Other failures keep the result of the signature
        // check.
        uint32_t before = resultOf(work_[i].copy);
        uint32_t outcome = insideSignatureCheck(library_, work_[i].copy, keys);
        DT_RemoveNode(keys, nullptr);
        if (outcome == QVSL_SUCCESS) {
            settle(i, Fate::Accepted);
            setUserNumber(work_[i].original, QVSL_PROP_SIGNATURE_TYPE, 2);
        } else if (outcome == QVSL_SIGNATURE_NOT_FOUND) {
            setResult(work_[i].copy, before);
        }
        return QVSL_SUCCESS;
    }

private:
    DT_Node* library_;
    std::vector<CheckedObject>& work_;
    size_t left_;
};

}  // namespace

extern "C" {

uint32_t QVSL_PrepareRegsSet(DT_Node* library, DT_Node* registries, uint32_t type) {
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    if (library == nullptr || registries == nullptr) return listResult(registries, QVSL_INVALID_PARAMETER);
    if (DT_GetFirstChild(registries, nullptr, 0) == nullptr) return listResult(registries, QVSL_OBJECT_NOT_FOUND);
    // A deep copy, so that registries can be moved and trees attached without touching the
    // caller's list. Only results go back to it.
    Preparation p{library, DT_CopyNode(nullptr, nullptr, registries, 0), nullptr, {}};
    if (p.work == nullptr || QVSL_ParList_Create(&p.scratch) != QVSL_SUCCESS) {
        DT_RemoveNode(p.work, nullptr);
        return listResult(registries, QVSL_DATA_PROCESSING_ERROR);
    }
    // Trees that a caller's registries carry in (loaded by QVSL_CheckRegistry,
    // unverified) are never taken as they are: only trees attached in this
    // preparation, after their signatures were verified, are.
    for (DT_Node* r = DT_GetFirstChild(p.work, nullptr, 0); r; r = DT_GetNextSibling(r, nullptr))
        if (isRegistry(r))
            while (DT_Node* tree = loadedTree(r)) DT_RemoveNode(tree, nullptr);
    bool typeLists = false;
    for (DT_Node* r = DT_GetFirstChild(registries, nullptr, 0); r; r = DT_GetNextSibling(r, nullptr))
        typeLists = typeLists || nodeKind(r) == kFileRegistry || nodeKind(r) == kBufferRegistry;
    // The order is fixed, as each step uses the keys that the one before left in the library. The
    // first failure ends the chain, but what earlier steps attached stays in the library.
    uint32_t code = prepareRoot(p);
    if (code == QVSL_SUCCESS) code = prepareKeys(p, typeLists);
    if (code == QVSL_SUCCESS) code = prepareTyped(p, registries, type);
    DT_Node* next = nullptr;
    // Collects the registries that no step took, including those of steps that never ran. A
    // registry that failed keeps its own code; one without an error was of no type that was looked
    // for.
    for (DT_Node* reg = DT_GetFirstChild(p.work, nullptr, 0); reg; reg = next) {
        next = DT_GetNextSibling(reg, nullptr);
        if (!isRegistry(reg)) continue;
        uint32_t result = resultOf(reg);
        if (result == QVSL_SUCCESS || result == QVSL_NOT_CHECKED_YET) setResult(reg, QVSL_INVALID_OBJECT_TYPE);
        moveToScratch(p, reg);
    }
    copyResultsBack(registries, p.scratch);
    DT_RemoveNode(p.work, nullptr);
    DT_RemoveNode(p.scratch, nullptr);
    if (code == QVSL_ALREADY_IN_SET) code = QVSL_SUCCESS;
    return listResult(registries, code);
}

uint32_t QVSL_CheckObjectsUsingRegsSet(DT_Node* library, DT_Node* objects, uint32_t type) {
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    if (library == nullptr || objects == nullptr) return listResult(objects, QVSL_INVALID_PARAMETER);
    // Working copies of the file, buffered and hash objects, paired with
    // the caller's objects by position.
    std::vector<CheckedObject> work;
    bool copyFailed = false;
    for (DT_Node* o = DT_GetFirstChild(objects, nullptr, 0); o; o = DT_GetNextSibling(o, nullptr)) {
        if (!isHashableObject(o)) continue;
        DT_Node* copy = DT_CopyNode(nullptr, nullptr, o, DT_COPY_NO_CHILDREN);
        if (copy == nullptr) {
            copyFailed = true;
            continue;
        }
        uint32_t r = resultOf(copy);
        // The starting result is what an object reports if no registry lists it and no signature
        // is found. A different result from an earlier call is kept as the starting value.
        if (DT_GetProp(copy, nullptr, kResultId) == nullptr || r == QVSL_NOT_CHECKED_YET) setResult(copy, QVSL_HASH_NOT_FOUND);
        work.push_back(CheckedObject{o, copy, ownFilter(o), Fate::Remaining});
    }
    if (work.empty()) {
        uint32_t code = copyFailed ? QVSL_DATA_PROCESSING_ERROR : QVSL_OBJECT_NOT_FOUND;
        for (DT_Node* o = DT_GetFirstChild(objects, nullptr, 0); o; o = DT_GetNextSibling(o, nullptr))
            if (isHashableObject(o)) setResult(o, code);
        return listResult(objects, code);
    }
    Check check{library, work};
    uint32_t code = QVSL_SUCCESS;

    // Objects with their own filter node: the types their filters choose,
    // each type's group first, then that type's keys.
    uint32_t first = type;
    for (size_t i = 0; i < work.size(); ++i) {
        if (work[i].filter == nullptr) continue;
        // The object itself serves as the filter source. The caller's type is not forced in here,
        // so a filter that matches nothing leaves the list empty and the object is excluded.
        std::vector<uint32_t> types = collectTypes(library, work[i].original, 0);
        if (types.empty()) {
            setResult(work[i].copy, QVSL_INVALID_OBJECT_TYPE);
            check.settle(i, Fate::Excluded);
            continue;
        }
        // Moves the type in first to the front and keeps the order of the others: with types 3, 5,
        // 7 and first 5 the order becomes 5, 3, 7. If it is not among them nothing changes.
        auto tried = std::find(types.begin(), types.end(), first);
        if (tried != types.end()) std::rotate(types.begin(), tried, tried + 1);
        for (uint32_t t : types) {
            if (check.lookUp(i, groupOf(library, t))) break;
            if (check.verifyInside(i, KeySource{KeySource::From::KeyRegistries, childById(library, kKeyContainerId)}, t))
                break;
        }
        // The last type of this object leads for the next object if that one has it too, and
        // finally leads the list's own types below.
        first = types.back();
    }

    // The others: the types of the list's own filters, every registry of
    // each type's group while objects remain.
    for (uint32_t t : collectTypes(library, objects, first)) {
        DT_Node* group = groupOf(library, t);
        if (group == nullptr || check.left() == 0) continue;
        for (size_t i = 0; i < work.size(); ++i)
            if (work[i].filter == nullptr) check.lookUp(i, group);
        // Provisional: a later type or an inside signature may still settle these objects, and the
        // code is replaced by success at the end if that leaves none.
        if (check.unfilteredLeft() != 0) code = QVSL_ERROR_PROCESSING_OBJECT_LIST;
    }

    // Inside signatures: root keys, the base registry's first-level keys,
    // then the entries of every key registry.
    if (check.left() != 0) {
        struct Source {
            KeySource source;
            uint32_t type;
        };
        DT_Node* base = childById(library, kBaseId);
        // Objects with their own filter that are still Remaining take part here again, this time
        // without regard to their filter.
        std::vector<Source> sources = {{{KeySource::From::RootKeys, nullptr}, kRootType},
                                       {{KeySource::From::Tree, base}, kKeyRegistryType},
                                       {{KeySource::From::KeyRegistries, childById(library, kKeyContainerId)}, 0}};
        for (const Source& s : sources) {
            if (check.left() == 0) break;
            for (size_t i = 0; i < work.size(); ++i) {
                uint32_t keysCode = check.verifyInsideCode(i, s.source, s.type);
                // The keys depend on the source and not on the object, so if there are none the
                // remaining objects need not be tried with it.
                if (keysCode == kNoKeys) break;
                if (keysCode != QVSL_SUCCESS) {
                    // A failure to read the root keys is kept as the call's code unless the other
                    // sources settle the objects after all. Errors of the other sources just end
                    // their turn.
                    if (s.source.from == KeySource::From::RootKeys) code = keysCode;
                    break;
                }
            }
        }
    }

    bool excluded = false;
    for (CheckedObject& w : work) {
        // A signed length found on the copy has to be carried over before the copy is removed. It
        // is passed on whether or not the object was accepted.
        uint32_t length = 0;
        if (DT_GetPropValueAt(w.copy, nullptr, userPropId(kPropSignedLength), &length, 4) == 4)
            setUserNumber(w.original, kPropSignedLength, length);
        if (w.fate == Fate::Accepted) DT_RemovePropById(w.original, nullptr, kResultId);
        else setResult(w.original, resultOf(w.copy));
        // Excluding an object lowers left() as well, so left() alone cannot tell success. With one
        // object accepted and one excluded left() is 0, yet the call reports
        // QVSL_ERROR_PROCESSING_OBJECT_LIST.
        excluded = excluded || w.fate == Fate::Excluded;
        DT_RemoveNode(w.copy, nullptr);
    }
    // An object that took no part counts as not accepted: the call never
    // reports success for a list holding one.
    if (check.left() == 0 && !excluded) code = QVSL_SUCCESS;
    else if (code == QVSL_SUCCESS || code == QVSL_ALREADY_IN_SET) code = QVSL_ERROR_PROCESSING_OBJECT_LIST;
    return listResult(objects, code);
}

}
