// The file under a signature check, kept apart from the loader so that a
// host's check needs nothing else of the core.
#include <cstring>

#include "core/base_file.h"
#include "io/filecache.h"

namespace {
const char* g_checkedPath = nullptr;
CachedFile* g_checkedFile = nullptr;
}  // namespace

SignatureCheckOf::SignatureCheckOf(const char* path, CachedFile* file) {
    g_checkedPath = path;
    g_checkedFile = file != CachedFile::invalid() ? file : nullptr;
}

SignatureCheckOf::~SignatureCheckOf() {
    g_checkedPath = nullptr;
    g_checkedFile = nullptr;
}

CachedFile* fileUnderSignatureCheck(const char* path) {
    if (path == nullptr || g_checkedPath == nullptr || std::strcmp(path, g_checkedPath) != 0) return nullptr;
    return g_checkedFile;
}
