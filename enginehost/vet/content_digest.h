// The 8-byte key of a checked file: MD5 over the object's lower-cased name
// and the parts of its content that its format makes significant, folded to
// 8 bytes. Files of a format without such parts have no key.
#ifndef LYR_VET_CONTENT_DIGEST_H
#define LYR_VET_CONTENT_DIGEST_H

#include <cstdint>

#include "vet/digest_file.h"

namespace ContentDigest {

constexpr uint32_t KEY_LENGTH = 8;
constexpr uint32_t SKIP_ARCHIVES = 1;  // flags bit 0: no CHM, ZIP or RAR detection

// Writes the key of `file` to `key`. Returns DigestResult::OK, UNSUPPORTED for
// a format without a key (or a size of 2^31 bytes or more), BAD_ARGUMENT for a
// keyLength other than 8, READ_FAILED for a failed first read or MD5 failure.
// An empty file gets the zero key without a read.
int computeKey(const DigestFile& file, unsigned char* key, uint32_t keyLength, const void* extra,
               uint32_t extraLength, uint32_t flags);

}  // namespace ContentDigest

#endif
