// Helpers shared by the tree stream sources.
#ifndef LYR_TREE_TREESTREAM_INTERNAL_H
#define LYR_TREE_TREESTREAM_INTERNAL_H

#include "tree/treestream.h"

#include <cstdint>

namespace dtstream {

inline constexpr char kFileMagic[4] = {'V', 'X', 's', 'w'};
inline constexpr uint32_t kCheckPreset = 0xFFFFFFFFu;
// Bit maps up to this size are built on the stack, larger ones come from
// the tree's allocator.
inline constexpr uint32_t kSmallBitMap = 10;

inline uint16_t readU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t readU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
inline void writeU16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void writeU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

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
