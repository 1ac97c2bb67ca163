// Packing a whole buffer into the packed record format of the base files,
// with the packer layer's encoder and without any layer header; the engine's
// record decoder restores it.
#ifndef LYR_TREE_PACKER_RECORD_H
#define LYR_TREE_PACKER_RECORD_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct SW_Context;

// Replaces packed with the packed form of size bytes at data. Uses the stream
// layers' memory hooks; false when they are missing or an allocation fails.
bool packRecord(const uint8_t* data, size_t size, std::vector<uint8_t>& packed);

// The end of a write chain that appends every byte reaching it to the
// std::vector<uint8_t> that context->end points to.
int collectWritten(void* data, int32_t length, int32_t* count, SW_Context* context);

#endif
