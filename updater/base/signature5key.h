// The one key every signature 5 check of the process uses: the update files'
// checks, the updater configuration file and the sites file.
#pragma once

#include <cstdint>
#include <string>

namespace VXUPD {

// Empty (the default) means the built-in key; otherwise a key record in text
// or binary form. False, setting unchanged, for a record the signature check
// cannot load.
bool setSignature5Key(const std::string& key);

// The signature check of data files against that key: SIGN_OK (0) or its
// failure code. signedLength may be null.
int32_t checkSignature5Data(const void* data, int32_t length, int32_t* signedLength);
int32_t checkSignature5Path(const char* path);

}  // namespace VXUPD
