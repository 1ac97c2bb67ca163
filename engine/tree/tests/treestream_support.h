// Helpers of the tree stream tests: a reference check value, streams built
// by hand from a payload, and a fixture with every hook installed.
#ifndef LYR_TREE_TESTS_TREESTREAM_SUPPORT_H
#define LYR_TREE_TESTS_TREESTREAM_SUPPORT_H

#include "proptree_test_hooks.h"
#include "tree/treestream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace treestreamtest {

using Bytes = std::vector<uint8_t>;

// Bit by bit, independent of the library's table.
uint32_t referenceCheck(const uint8_t* data, size_t length);

// A complete stream around a payload of node records: header with the block
// size, check values after every block.
Bytes sealStream(const Bytes& payload, uint32_t blockSize = DT_CHECK_BLOCK_SIZE);
// The payload of a stream written with the given block size.
Bytes stripChecks(const Bytes& stream, uint32_t blockSize = DT_CHECK_BLOCK_SIZE);

void appendU16(Bytes& out, uint16_t value);
void appendU32(Bytes& out, uint32_t value);
uint32_t readU32At(const Bytes& bytes, size_t offset);

// Writes the node's stream (measuring first and checking that both passes
// agree); empty on failure.
Bytes saveStream(DT_Node* node, DT_StreamOptions* options = nullptr);
DT_Node* loadStream(Bytes bytes, uint32_t* consumed = nullptr);

// A tree with every kind of value, children, grandchildren and siblings.
DT_Node* buildSampleTree();

// Every hook installed with the counting pair; the fixture checks that
// nothing is left behind.
class StreamTest : public proptreetest::TreeTest {
protected:
    void SetUp() override;
};

}  // namespace treestreamtest

#endif
