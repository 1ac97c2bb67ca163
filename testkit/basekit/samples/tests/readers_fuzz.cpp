// The readers of the kit's packed and multi-volume formats on arbitrary
// bytes: the input is split at its first byte into two volumes, and read
// whole as a packed program.
#include <cstdint>
#include <string>

#include "kit_multivolume.h"
#include "kit_packer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)lyrkit::unpackProgram(input);
    const size_t cut = size == 0 ? 0 : (size_t(data[0]) * size) / 256;
    (void)lyrkit::readMultiVolume({input.substr(0, cut), input.substr(cut)});
    (void)lyrkit::readMultiVolume({input});
    return 0;
}
