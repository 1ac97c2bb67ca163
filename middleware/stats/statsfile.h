// The statistics file: one frame holding an event with an empty name whose
// one value is the reported struct. It is outside input: read in bounded
// blocks, only its first frame, and each stored field taken on its own.
#ifndef LYR_MIDDLEWARE_STATS_STATSFILE_H
#define LYR_MIDDLEWARE_STATS_STATSFILE_H

#include <cstdint>
#include <map>
#include <string>

#include "ipc/framing.h"
#include "ipc/value.h"

// Far above the ~2 KB a file of this program takes.
const uint32_t MAX_STATISTICS_FRAME = 64u * 1024;

// Feeds the file to the reader in 1024-byte blocks until the reader holds
// a complete frame or the file ends. A file that cannot be opened, or is
// not a regular file, gives nothing. A file of another user, or one group
// or others may write, is not read: the result then says why (else it is
// empty). The reader's failures pass on.
std::string readFileIntoNAHelper(const std::string& path, NAHelper& reader);

// Replaces each stored value by the file's member of the same name and
// type. Gives what was passed over, empty when every field was restored;
// a damaged or empty file ("no complete frame") restores nothing.
std::string restoreStoredFields(NAHelper& reader, std::map<std::string, ipc::Value>& values);

// The whole file text for the reported struct.
std::string statisticsFileText(const ipc::Value& reported);

#endif
