// The project's registry signer. Test keys are fixed and derived from their
// names, so a chain made twice is the same chain:
//   root    signs root registries and carries the root key registry
//   level1  first-level key, listed in the root registry
//   level2  signs typed registries, listed in the key registry
//   stray   chained nowhere
// The property tree's and stream layers' hooks must be installed (as
// QVSL_InitLibrary with its flag does) before a registry is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tree/proptree.h"

namespace qvslkit {

using Bytes = std::vector<uint8_t>;

// The registry type of the chain's typed registries.
constexpr uint32_t kTestObjectType = 0x000123;

bool knownKey(const std::string& name);
Bytes publicKey(const std::string& name);

// GOST hash of a content, then each hashing property folded in.
Bytes objectHash(const Bytes& content, const std::vector<Bytes>& hashingProperties = {});
// The hashing property of a file name: its base name, lower-cased, as
// 16-bit little-endian characters closed by a zero unit.
Bytes nameProperty(const std::string& path);

// A filter record: kind 1 (a 4-byte number, little-endian in value), 2 (a
// text) or 3 (bytes), told apart from others of its kind by its index.
struct Filter {
    uint32_t kind;
    uint32_t index;
    Bytes value;
};
Filter textFilter(uint32_t index, const std::string& text);

struct RegistryEntry {
    Bytes value;            // a public key, a hash, ...
    uint32_t registryType;  // 0: none
    std::vector<Filter> filters = {};
};

// A list of registry types (object type 0x7ffff7): one type entry per type,
// with its filter records.
struct TypeEntry {
    uint32_t type;
    std::vector<Filter> filters = {};
};
Bytes typeListImage(const std::vector<TypeEntry>& entries);

// A filter node (kind 9, index 0) under a list or an object, holding the
// records; null when the tree refuses it.
DT_Node* addFilterNode(DT_Node* parent, const std::vector<Filter>& filters);

// "VXrg", version word, stream of the tree (entries under a root without
// value). Empty on failure.
Bytes registryImage(uint32_t type, bool additional, const std::vector<RegistryEntry>& entries);
// An image with its inside signature block appended (over the image's
// hash); empty when the image holds a marker already or signing fails.
Bytes signedRegistry(const std::string& key, uint32_t type, bool additional, const std::vector<RegistryEntry>& entries);
// The 94-byte block of a key over a hash.
Bytes signatureBlock(const std::string& key, const Bytes& hash);
// content + block by key over objectHash(content, properties).
Bytes signContent(const std::string& key, const Bytes& content, const std::vector<Bytes>& hashingProperties = {});
// The root key registry (entry: the root key, type 0x7ffffc).
Bytes rootKeyRegistry();

// The three registries of the test chain: root (level1 listed), keys
// (level2 listed for kTestObjectType) and a typed registry listing hashes.
struct Chain {
    Bytes root;
    Bytes keys;
    Bytes typed;
};
Chain makeChain(const std::vector<Bytes>& listedHashes, bool additional = false);

}  // namespace qvslkit
