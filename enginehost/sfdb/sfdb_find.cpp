// Finding the record of a file: its key comes from the content digest.
#include "sfdb/sfdb_state.h"
#include "vet/content_digest.h"

using namespace sfdb;

// Digests a file's content into its 8-byte key and looks that key up under the read lock. A key
// that is not in the table still returns SFDB_OK with the record untouched, so the caller has to
// tell a miss from the record. The key is then ready for SFDB_Update.
int SFDB_Find(SFDB* handle, std::uint32_t* recordSizeOut, unsigned char key[8], const DigestFile* file,
              const void* extra, int extraLength, void* record, std::uint32_t recordSize, int digestFlags) {
    if (handle == nullptr) return SFDB_E_NO_TABLE;
    if (recordSize != handle->recordSize) return SFDB_E_RECORD_SIZE;
    // A negative length would turn into a huge unsigned one in the call below.
    if (file == nullptr || extraLength < 0) return SFDB_E_RECORD_SIZE;
    int digested = ContentDigest::computeKey(*file, key, 8, extra, static_cast<std::uint32_t>(extraLength),
                                             static_cast<std::uint32_t>(digestFlags));
    if (digested != 0) return digested;
    int found = findByKey(handle, key, record);
    if (recordSizeOut != nullptr && found != SFDB_E_LOCK) *recordSizeOut = handle->recordSize;
    return found == SFDB_E_NOT_FOUND ? SFDB_OK : found;
}

int SFDB_Find(SFDB* handle, std::uint32_t* recordSizeOut, unsigned char key[8], const DigestFile* file,
              const void* extra, int extraLength, void* record, std::uint32_t recordSize) {
    return SFDB_Find(handle, recordSizeOut, key, file, extra, extraLength, record, recordSize, 0);
}

