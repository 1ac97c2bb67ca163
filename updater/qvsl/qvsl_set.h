// The registry set of a library instance: where its parts live and the
// operations on them that the preparation, the check and the single-registry
// calls share.
#pragma once

#include <cstdint>
#include <vector>

#include "qvsl.h"
#include "qvsl_model.h"

namespace VXUPD {
namespace qvsl {

constexpr uint32_t kBaseId = makeId(kTypeNone, kBaseRegistry, 0);
constexpr uint32_t kKeyContainerId = makeId(kTypeNone, kKeyRegistry, 0);
constexpr uint32_t kTypeContainerId = makeId(kTypeNone, kTypeList, 0);

bool isRegistry(DT_Node* node);
// A library instance's root.
bool isLibrary(DT_Node* node);
DT_Node* childById(DT_Node* parent, uint32_t id);
// The tree loaded under a registry object (its first child), or null.
DT_Node* loadedTree(DT_Node* registry);

// Hashes of contents whose signatures were verified for a registry type.
bool hashVerified(DT_Node* library, const uint8_t hash[32], uint32_t type);
void recordVerified(DT_Node* library, const uint8_t hash[32], uint32_t type);

// The registry types that the entries of a key collection or registry name
// enter the library's type lists.
void addTypesOf(DT_Node* library, DT_Node* keyRegistry);
// The types of the type lists that match the filter list, `first` first.
std::vector<uint32_t> collectTypes(DT_Node* library, DT_Node* filters, uint32_t first);
DT_Node* groupOf(DT_Node* library, uint32_t type);
// Whether a registry tree lists the hash (its hash array, else its entries).
bool registryLists(DT_Node* registry, const uint8_t hash[32]);

// A parameter list that lives for one call.
class ScratchList {
public:
    ScratchList();
    ~ScratchList();
    ScratchList(const ScratchList&) = delete;
    ScratchList& operator=(const ScratchList&) = delete;
    DT_Node* list() const { return list_; }

private:
    DT_Node* list_ = nullptr;
};

// Reads a registry image given in memory (data) or as a file name, without
// checking its signature; the tree is handed back through *tree.
uint32_t readRegistryFrom(DT_Node* library, const char* file, const void* data, uint32_t size,
                          uint32_t expectedType, DT_Node** tree);
// A node whose first child is the service-routine node.
bool isKeyCollection(DT_Node* keys);

}  // namespace qvsl
}  // namespace VXUPD
