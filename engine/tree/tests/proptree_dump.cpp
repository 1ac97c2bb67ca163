/*
 * Turns a record or a whole tree into text that tests can compare before and after an operation. A
 * node is written depth first: its own record, its other properties, then its children, each level
 * indented by two more spaces. Values appear as hex bytes, and arrays also show count, capacity
 * and growth step, so a change of storage size is visible even when the items stay equal. Broken
 * links add lines of their own.
 */
#include "proptree_dump.h"

#include <cstdio>
#include <vector>

namespace proptreetest {

namespace {

std::string hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

std::string word(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string valueBytes(const DT_Record* record) {
    uint32_t need = DT_GetPropValue(record, nullptr, 0);
    // The four extra bytes keep the buffer non-empty, so the second call gets a real pointer even
    // when the value has size 0.
    std::vector<unsigned char> bytes(need + 4);
    uint32_t got = DT_GetPropValue(record, bytes.data(), need + 4);
    bytes.resize(got);
    return hex(bytes);
}

std::string arrayItems(const DT_Record* record) {
    // Reads the header directly behind the record, so the caller must have checked the array flag
    // first.
    const auto* header = reinterpret_cast<const DT_ArrayHeader*>(record + 1);
    std::string text = " n=" + std::to_string(header->count) + " cap=" + std::to_string(header->capacity) +
                       " step=" + std::to_string(header->growStep) + " [";
    for (uint32_t i = 0; i < header->count; ++i) {
        // Scalar elements are read one at a time; the others report their own size.
        uint32_t type = (record->id >> DT_TYPE_SHIFT) & DT_TYPE_MASK;
        // For scalars a null query would count all items from i to the end: with three 4-byte
        // items, index 0 would give 12, not 4.
        uint32_t need = type < DT_TYPE_STRING ? header->elementSize : DT_GetArrayItem(record, i, nullptr, 0);
        std::vector<unsigned char> bytes(need);
        bytes.resize(DT_GetArrayItem(record, i, bytes.data(), need));
        // The comma keeps element borders visible, so "ab","c" and "a","bc" give different text.
        text += hex(bytes) + ",";
    }
    return text + "]";
}

void dumpNode(DT_Node* node, int depth, std::string& out) {
    out += std::string(depth * 2, ' ') + "node " + dumpRecord(DT_GetNodeRecord(node, nullptr)) + "\n";
    // The walk starts behind the node's own record, which is already on the "node" line.
    for (DT_Record* record = DT_GetNextProp(DT_GetNodeRecord(node, nullptr)); record != nullptr;
         record = DT_GetNextProp(record))
        out += std::string(depth * 2 + 2, ' ') + "prop " + dumpRecord(record) + "\n";
    if (DT_GetPropNode(DT_GetNodeRecord(node, nullptr)) != node) out += "  self property lost\n";
    for (DT_Node* child = DT_GetFirstChild(node, nullptr, 0); child != nullptr;
         child = DT_GetNextSibling(child, nullptr)) {
        if (DT_GetParent(child, nullptr) != node) out += "  parent link broken\n";
        dumpNode(child, depth + 1, out);
    }
}

} // namespace

std::string dumpRecord(const DT_Record* record) {
    if (record == nullptr) return "null";
    std::string text = word(record->id);
    if (record->id & DT_ARRAY_FLAG) return text + arrayItems(record);
    return text + "=" + valueBytes(record);
}

std::string dumpTree(DT_Node* node) {
    std::string out;
    // Lets a caller take a picture before any root exists.
    if (node == nullptr) return "empty";
    dumpNode(node, 0, out);
    return out;
}

} // namespace proptreetest
