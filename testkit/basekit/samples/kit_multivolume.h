// The kit's multi-volume archive format: an entry stream cut into volumes,
// each a file with its own header naming the next one. See README.md.
#ifndef LYR_KIT_MULTIVOLUME_H
#define LYR_KIT_MULTIVOLUME_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lyrkit {

constexpr char kVolumeMagic[] = "LYRKITMV";  // 8 bytes
constexpr char kVolumeEntryMagic[] = "LYRE";   // 4 bytes
constexpr size_t kVolumeHeaderSize = 24;
constexpr size_t kVolumeEntryHeaderSize = 14;
constexpr uint16_t kVolumeFormatVersion = 1;

using NamedBytes = std::pair<std::string, std::string>;  // file or entry name, content

// The entries' stream (stored entries, one after the other) cut at the given
// stream offsets into volumes named "<baseName>.v01", "<baseName>.v02", ...
// Throws std::invalid_argument for cut points out of order or range, more
// than 99 volumes, or names that do not fit the format.
std::vector<NamedBytes> multiVolumeArchive(const std::string& baseName, const std::vector<NamedBytes>& entries,
                                           const std::vector<size_t>& cuts);

// Offset of each entry's data within the entries' stream.
std::vector<size_t> multiVolumeDataOffsets(const std::vector<NamedBytes>& entries);

// Reads the entries back from the volumes' contents, given in order, checking
// every header, count, next-volume name and checksum; nothing on any fault.
std::optional<std::vector<NamedBytes>> readMultiVolume(const std::vector<std::string>& volumes);

// The next-volume name a reader may open: a plain file name without any
// folder part, "." or "..", and without control characters.
bool isPlainVolumeName(const std::string& name);

}  // namespace lyrkit

#endif
