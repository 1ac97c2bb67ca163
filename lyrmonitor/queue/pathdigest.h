// The digest of a path string by which the queue and the file cache find
// their records.
#ifndef LYRMONITOR_QUEUE_PATHDIGEST_H
#define LYRMONITOR_QUEUE_PATHDIGEST_H

#include <string>

#include "log/hash.h"
#include "smartptr"

// A new digest object of the kind (0 MD5, 1 CRC-32); null for another kind.
SmartPtr<Hash> newDigest(int kind);
// Resets the digest, feeds it the path's bytes and finishes it.
void digestPath(Hash& digest, const std::string& path);
SmartPtr<Hash> pathDigest(int kind, const std::string& path);

#endif
