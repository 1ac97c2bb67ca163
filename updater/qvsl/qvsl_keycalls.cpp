// Calls on single registries and on the state of the registry set: whether
// the set is there, one key out of a registry, a registry's entries as a
// key collection.
#include <cstring>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_library.h"
#include "qvsl_model.h"
#include "qvsl_set.h"

namespace VXUPD {
namespace qvsl {

// A failed creation leaves list_ null, so users must test list() before adding anything to it.
ScratchList::ScratchList() {
    if (QVSL_ParList_Create(&list_) != QVSL_SUCCESS) list_ = nullptr;
}

ScratchList::~ScratchList() {
    if (list_ != nullptr) QVSL_ParList_Delete(list_);
}

// Reads a registry from memory when data is non-null, otherwise from the named file. The registry
// node lives only in a scratch list, which is deleted on return, while the resulting tree goes to
// the caller, who must remove it.
uint32_t readRegistryFrom(DT_Node* library, const char* file, const void* data, uint32_t size,
                          uint32_t expectedType, DT_Node** tree) {
    ScratchList scratch;
    if (scratch.list() == nullptr) return QVSL_DATA_PROCESSING_ERROR;
    DT_Node* registry = data != nullptr
                            ? QVSL_ParList_AddRegistry(scratch.list(), 1, data, size, nullptr, nullptr)
                            : QVSL_ParList_AddRegistryFile(scratch.list(), 1, file);
    // The result is fetched before the scratch list's destructor runs, so the list still exists
    // when it is asked.
    if (registry == nullptr) return QVSL_ParList_GetResult(scratch.list());
    return readRegistry(library, registry, expectedType, tree);
}

bool isKeyCollection(DT_Node* keys) {
    return keys != nullptr && nodeKind(DT_GetFirstChild(keys, nullptr, 0)) == kRoutines;
}

}  // namespace qvsl
}  // namespace VXUPD

using namespace VXUPD::qvsl;

namespace {

// The entries collected after a key collection's service-routine node.
uint32_t countEntries(DT_Node* keys) {
    // Counting starts at the second child, because the first is the service-routine node:
    // routines, A, B gives 2.
    uint32_t n = 0;
    for (DT_Node* c = DT_GetNextSibling(DT_GetFirstChild(keys, nullptr, 0), nullptr); c;
         c = DT_GetNextSibling(c, nullptr))
        ++n;
    return n;
}

// Reads the registry into a temporary tree, collects the entries of the wanted type into a
// temporary key collection, and hands out a copy of the value only if exactly one entry was found.
// Both temporaries are removed before the return, so the copy must not depend on them.
uint32_t keyFromRegistry(DT_Node* library, DT_Node* list, uint32_t type, const char* file, const void* data,
                         uint32_t size, void** key, uint32_t* keySize) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    if (!isLibrary(library) || list == nullptr || key == nullptr || keySize == nullptr)
        return listResult(list, QVSL_INVALID_PARAMETER);
    DT_Node* tree = nullptr;
    uint32_t code = readRegistryFrom(library, file, data, size, 0, &tree);
    if (code != QVSL_SUCCESS) return listResult(list, code);
    DT_Node* keys = newKeyCollection();
    if (keys == nullptr) {
        DT_RemoveNode(tree, nullptr);
        return listResult(list, QVSL_DATA_PROCESSING_ERROR);
    }
    collectEntries(list, type, tree, keys);
    DT_RemoveNode(tree, nullptr);
    uint32_t found = countEntries(keys);
    // No entry gives QVSL_KEY_NOT_FOUND, one gives QVSL_SUCCESS, and two or more give
    // QVSL_MORE_THAN_ONE_KEY without choosing between them.
    code = found == 0 ? QVSL_KEY_NOT_FOUND : found > 1 ? QVSL_MORE_THAN_ONE_KEY : QVSL_SUCCESS;
    if (code == QVSL_SUCCESS) {
        // With exactly one entry after the routine node, the last child is that entry.
        DT_Record* value = DT_GetNodeRecord(DT_GetLastChild(keys, nullptr, 0), nullptr);
        // Asking with a null buffer yields the length. The second call must deliver the same
        // length, otherwise the copy is freed and the call fails; an empty value counts as no key.
        uint32_t n = DT_GetPropValue(value, nullptr, 0);
        void* copy = n == 0 ? nullptr : QVSLAllocator(n);
        if (n == 0) {
            code = QVSL_KEY_NOT_FOUND;
        } else if (copy == nullptr || DT_GetPropValue(value, copy, n) != n) {
            if (copy != nullptr) QVSLLiberator(copy);
            code = QVSL_DATA_PROCESSING_ERROR;
        } else {
            // key and keySize are written only on this path and keep their old contents on
            // failure. The buffer comes from QVSLAllocator and now belongs to the caller.
            addTypesOf(library, keys);
            *key = copy;
            *keySize = n;
        }
    }
    DT_RemoveNode(keys, nullptr);
    return listResult(list, code);
}

// Walks up through the parents, starting with the node itself, so a node counts as being within
// itself.
bool isWithin(DT_Node* node, DT_Node* ancestor) {
    for (DT_Node* at = node; at != nullptr; at = DT_GetParent(at, nullptr))
        if (at == ancestor) return true;
    return false;
}

// The out node of a registry's entries becomes a key collection: the
// service-routine node first.
bool ensureServiceRoutines(DT_Node* out) {
    DT_Node* first = DT_GetFirstChild(out, nullptr, 0);
    if (nodeKind(first) == kRoutines) return true;
    DT_Node* routines = addServiceRoutines(out);
    if (routines == nullptr) return false;
    // The routine node is created as the last child and then placed before the old first one: A, B
    // becomes A, B, routines and then routines, A, B. If the move fails, the new node is removed
    // again, leaving the entries as they were.
    if (first != nullptr && DT_InsertNodeBefore(first, nullptr, routines) == nullptr) {
        DT_RemoveNode(routines, nullptr);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// For a given type it is enough that its group exists. For type 0 the candidate types are
// collected, and at least one of their groups must have a child.
uint32_t QVSL_CheckRegsSet(DT_Node* library, DT_Node* list, uint32_t type) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    if (!isLibrary(library) || list == nullptr) return listResult(list, QVSL_INVALID_PARAMETER);
    DT_Node* keyRegistries = childById(library, kKeyContainerId);
    if (childById(library, kBaseId) == nullptr || DT_GetFirstChild(keyRegistries, nullptr, 0) == nullptr)
        return listResult(list, QVSL_REGISTRY_SET_NOT_INITIALIZED);
    if (type != 0)
        return listResult(list, groupOf(library, type) != nullptr ? QVSL_SUCCESS : QVSL_REGISTRY_NOT_FOUND);
    std::vector<uint32_t> types = collectTypes(library, list, 0);
    if (types.empty()) return listResult(list, QVSL_INVALID_OBJECT_TYPE);
    for (uint32_t t : types)
        if (DT_GetFirstChild(groupOf(library, t), nullptr, 0) != nullptr)
            return listResult(list, QVSL_SUCCESS);
    return listResult(list, QVSL_REGISTRY_NOT_FOUND);
}

uint32_t QVSL_GetKeyFromRegistryFile(DT_Node* library, DT_Node* list, uint32_t type, const char* file,
                                     void** key, uint32_t* keySize) {
    // The name is tested before the hooks, so an empty name yields QVSL_INVALID_PARAMETER even
    // when no library has been initialized.
    if (file == nullptr || file[0] == '\0') return listResult(list, QVSL_INVALID_PARAMETER);
    // Null data is what makes readRegistryFrom take the file route.
    return keyFromRegistry(library, list, type, file, nullptr, 0, key, keySize);
}

uint32_t QVSL_GetKeyFromRegistryBuffer(DT_Node* library, DT_Node* list, uint32_t type, const void* data,
                                       uint32_t size, void** key, uint32_t* keySize) {
    if (data == nullptr || size == 0) return listResult(list, QVSL_INVALID_PARAMETER);
    return keyFromRegistry(library, list, type, nullptr, data, size, key, keySize);
}

uint32_t QVSL_CheckRegistry(DT_Node* library, DT_Node* list, uint32_t type, DT_Node* registry, DT_Node* out) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    // The registry must be a direct child of list. The out node must lie outside the registry,
    // whose tree is read while entries are added to out, and outside the library instance.
    if (!isLibrary(library) || list == nullptr || registry == nullptr || !isRegistry(registry) ||
        DT_GetParent(registry, nullptr) != list || out == nullptr || isWithin(out, registry) ||
        isWithin(out, library))
        return listResult(list, QVSL_INVALID_PARAMETER);
    DT_Node* tree = loadedTree(registry);
    if (tree == nullptr) {
        uint32_t code = readRegistry(library, registry, 0, &tree);
        if (code == QVSL_SUCCESS) appendChild(registry, tree);
        return listResult(list, code);
    }
    if (!ensureServiceRoutines(out)) return listResult(list, QVSL_DATA_PROCESSING_ERROR);
    return listResult(list, collectEntries(list, type, tree, out) ? QVSL_SUCCESS : QVSL_KEY_NOT_FOUND);
}
}
