// Minimal DOS executables (MZ images) for the file and self-extractor samples.
#ifndef LYR_KIT_MZ_H
#define LYR_KIT_MZ_H

#include <cstddef>
#include <string>

namespace lyrkit {

// An MZ image of imageSize bytes (at least 128) whose program prints the
// message and ends. Its header's page counts give imageSize as the image end.
std::string mzImage(const std::string& message, size_t imageSize);

// Where an MZ image ends by its header (pages at offset 4, bytes of the last
// page at offset 2); npos when the bytes are no MZ/ZM image.
size_t mzImageEnd(const std::string& file);

}  // namespace lyrkit

#endif
