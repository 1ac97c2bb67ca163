// Helpers shared by the tree stream sources.
#ifndef LYR_TREE_TREESTREAM_INTERNAL_H
#define LYR_TREE_TREESTREAM_INTERNAL_H

#include "core/record_fields.h"
#include "tree/treestream.h"

#include <cstdint>

namespace dtstream {

inline constexpr char kFileMagic[4] = {'V', 'X', 's', 'w'};
inline constexpr uint32_t kCheckPreset = 0xFFFFFFFFu;
// Bit maps up to this size are built on the stack, larger ones come from
// the tree's allocator.
inline constexpr uint32_t kSmallBitMap = 10;

void updateCheck(uint32_t& check, const uint8_t* data, uint32_t length);

// True when the transfer hooks (and the tree's value hooks) are installed.
bool transferHooksReady();
void* transferAlloc(uint32_t size);
void transferFree(void* block);

// Places a loaded tree: as the root when *root is null, else as its last
// child. A tree that cannot be placed is released and 0 returned.
int placeLoadedTree(DT_Node** root, DT_Node* tree);

// The header of a tree file or memory image: magic, name length, name.
// Returns the bytes of the header for the name (cut to 16 bits).
uint32_t headerSize(const char* name);
void buildHeader(uint8_t* out, const char* name);

}  // namespace dtstream

#endif
