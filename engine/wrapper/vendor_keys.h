// The extra public keys of the vendor file "oxr.vnd", kept process-wide and
// handed with the built-in key to every signature check of a base file.
#ifndef LYR_WRAPPER_VENDOR_KEYS_H
#define LYR_WRAPPER_VENDOR_KEYS_H

#include <cstdint>

#include "tree/proptree.h"

namespace vendor_keys {

// Reads the keys of a vendor file signed with the built-in key. A missing,
// unsigned or foreign file leaves no keys.
void load(const char* path);
void clear();
// Takes the keys out of a vendor tree already read and checked.
void loadTree(DT_Node* root);
int count();
// The signature check of a set or base file: the built-in key and the
// vendor keys, any one of them enough. 0 when valid.
int32_t checkFile(const char* path);

}  // namespace vendor_keys

#endif
