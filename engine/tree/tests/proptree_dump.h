// A text picture of a whole tree (ids, values, array storage, links), for
// tests that must prove a tree unchanged.
#ifndef LYR_TREE_TESTS_PROPTREE_DUMP_H
#define LYR_TREE_TESTS_PROPTREE_DUMP_H

#include "tree/proptree.h"

#include <string>

namespace proptreetest {

std::string dumpRecord(const DT_Record* record);
// The node, its properties and everything below it.
std::string dumpTree(DT_Node* node);

} // namespace proptreetest

#endif
