/*
 * Creates digest objects by kind and runs a path's bytes through them: pathDigest returns a
 * finished digest in a new object, while digestPath refills one the caller already has.
 */
#include "queue/pathdigest.h"

#include <stdexcept>

SmartPtr<Hash> newDigest(int kind) {
    if (kind == Hash::KIND_MD5) return SmartPtr<Hash>(new Md5_Hash());
    if (kind == Hash::KIND_CRC32) return SmartPtr<Hash>(new Crc32_Hash());
    return SmartPtr<Hash>();
}

void digestPath(Hash& digest, const std::string& path) {
    digest.reset();
    digest.update(path.data(), int(path.size()));
    digest.finish();
}

SmartPtr<Hash> pathDigest(int kind, const std::string& path) {
    SmartPtr<Hash> digest = newDigest(kind);
    // newDigest gives null for an unknown kind, which the next line would dereference.
    if (!digest) throw std::runtime_error("no digest of kind " + std::to_string(kind));
    digestPath(*digest, path);
    return digest;
}
