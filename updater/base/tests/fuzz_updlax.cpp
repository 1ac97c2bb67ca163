// Arbitrary bytes through the LAX parser with the readers' loop: every outcome
// is a walk, a returned code or an XmlException, and nothing reads outside the
// input (the sanitizer build checks).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/laxxml.h"
#include "laxwalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy so that any read past the end is caught.
    char* copy = static_cast<char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    std::vector<std::string> lines;
    {
        VXUPD::LAX::Parser parser(copy, copy + size, 32);
        try {
            updtest::walkLevel(parser, 0, lines);
        } catch (const VXUPD::LAX::XmlException& error) {
            if (std::strncmp(error.what(), "XML:", 4) != 0) std::abort();
        }
    }
    {
        VXUPD::LAX::Parser parser(copy, copy + size);
        VXUPD::LAX::Element element;
        try {
            parser.readElement(element, VXUPD::LAX::ReadContent);
        } catch (const VXUPD::LAX::XmlException&) {
        }
    }
    const std::string decoded = VXUPD::LAX::decodeEntities(copy, copy + size);
    if (decoded.size() > size * 2 + 1) std::abort();
    std::free(copy);
    return 0;
}
