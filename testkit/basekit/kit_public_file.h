// The kit's files that every user's scan reads (bases, set files, the vendor
// file with its public keys, the master list, the samples): readable by all
// whatever the umask of the one who builds them.
#ifndef LYR_BASEKIT_KIT_PUBLIC_FILE_H
#define LYR_BASEKIT_KIT_PUBLIC_FILE_H

#include <cstddef>
#include <string>

namespace lyrkit {

constexpr unsigned kPublicFileMode = 0644;
constexpr unsigned kPublicFolderMode = 0755;

// Writes the bytes whole beside the path (synced, mode 0644) and renames
// them over it. False, with nothing left beside, when any step fails.
bool writePublicFile(const std::string& path, const void* data, std::size_t size);
inline bool writePublicFile(const std::string& path, const std::string& text) {
    return writePublicFile(path, text.data(), text.size());
}

// Creates the folder (its parents too) or takes the one there, and opens the
// folder itself to all (adds 0755 to its mode). False when it cannot be made or is no folder.
bool makePublicFolder(const std::string& path);

}  // namespace lyrkit

#endif
