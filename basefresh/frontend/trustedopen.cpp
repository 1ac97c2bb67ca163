/*
 * Opens a file and asks LyrConfig::refusalText about the open descriptor, returning the stream
 * only when the refusal comes back empty.
 */
#include "frontend/trustedopen.h"

#include "config/trustedfile.h"

namespace VXUPD {

std::FILE* openTrustedFile(const std::string& path, const std::string& what, std::string& refusal) {
    refusal.clear();
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return nullptr;
    refusal = LyrConfig::refusalText(::fileno(file), path, what);
    if (refusal.empty()) return file;
    std::fclose(file);
    return nullptr;
}

}  // namespace VXUPD
