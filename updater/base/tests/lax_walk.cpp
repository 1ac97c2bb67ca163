// Reads an index and runs the update readers' loop over it with every
// attribute decoded; prints the element count. Driven by bench_lax.
#include <cstdio>
#include <string>
#include <vector>

#include "base/laxxml.h"
#include "base/localfile.h"

namespace {
// Counts the elements of one level and everything below them, while attributes are summed through
// the reference across all levels. For <r><a/></r> the inner call returns 1 and the outer one 2. A
// non-zero code from readElement ends the level.
size_t walk(VXUPD::LAX::Parser& parser, size_t& attributes) {
    VXUPD::LAX::Element element;
    VXUPD::LAX::Attributes list;
    size_t elements = 0;
    while (parser.readElement(element) == 0) {
        ++elements;
        element.readAttributes(list);
        attributes += list.pairs().size();
        if (!element.isEmpty()) elements += walk(parser, attributes);
        // The end tag must be consumed before the next sibling can be read, also after an empty
        // element.
        if (parser.readEndTag(element) != 0) break;
    }
    return elements;
}
}  // namespace

// Exits with 2 for wrong arguments and 1 for an unreadable file or an XML error.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    VXUPD::Bytes bytes;
    if (VXUPD::LocalFile(argv[1], nullptr).read(bytes) != 0) return 1;
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    VXUPD::LAX::Parser parser(begin, begin + bytes.size());
    size_t attributes = 0;
    try {
        const size_t elements = walk(parser, attributes);
        std::printf("%zu elements, %zu attributes\n", elements, attributes);
    } catch (const VXUPD::LAX::XmlException& error) {
        std::printf("error %s\n", error.what());
        return 1;
    }
    return 0;
}
