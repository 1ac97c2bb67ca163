#include "kit_mz.h"

#include <stdexcept>

#include "kit_sample_bytes.h"

namespace lyrkit {

namespace {
constexpr size_t kHeaderSize = 64;
// push cs; pop ds; mov dx, 14; mov ah, 9; int 21h; mov ax, 4C01h; int 21h
const unsigned char kPrintAndExit[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                       0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
}  // namespace

std::string mzImage(const std::string& message, size_t imageSize) {
    const size_t needed = kHeaderSize + sizeof kPrintAndExit + message.size() + 3;
    if (imageSize < 128 || imageSize < needed || imageSize > 0xFFFF * 512u)
        throw std::invalid_argument("MZ image size out of range");
    std::string image = "MZ";
    putLe16(image, uint32_t(imageSize % 512));          // bytes in the last page
    putLe16(image, uint32_t((imageSize + 511) / 512));  // pages
    putLe16(image, 0);                                  // relocations
    putLe16(image, kHeaderSize / 16);                   // header paragraphs
    putLe16(image, 0);                                  // minimum extra paragraphs
    putLe16(image, 0xFFFF);                             // maximum extra paragraphs
    putLe16(image, 0);                                  // SS
    putLe16(image, 0xB8);                               // SP
    putLe16(image, 0);                                  // checksum
    putLe16(image, 0);                                  // IP
    putLe16(image, 0);                                  // CS
    putLe16(image, 0x40);                               // relocation table
    putLe16(image, 0);                                  // overlay
    image.resize(kHeaderSize, '\0');
    image.append(reinterpret_cast<const char*>(kPrintAndExit), sizeof kPrintAndExit);
    image += message + "\r\n$";
    image.resize(imageSize, '\0');
    return image;
}

size_t mzImageEnd(const std::string& file) {
    if (file.size() < 6 || !(file.compare(0, 2, "MZ") == 0 || file.compare(0, 2, "ZM") == 0)) return std::string::npos;
    const size_t lastPage = getLe16(file, 2) & 0x1FF;
    size_t pages = getLe16(file, 4);
    if (lastPage != 0 && pages > 0) --pages;
    return pages * 512 + lastPage;
}

}  // namespace lyrkit
