// Fuzzes the COFF reader and the linker over arbitrary bytes: every object
// is read through, then linked (into writable code pages, never run) against
// a table of a few published names, and unloaded.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/code_module.h"
#include "core/coff_object.h"
#include "core/symbol_table.h"
#include "io/execpages.h"

int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

// Touches what the reader hands out, so that a wrong pointer or length shows up as a bad access.
// The volatile sink keeps the compiler from dropping the reads.
void readEverything(const coff::Object& object) {
    coff::ShortName shortName;
    volatile size_t sink = 0;
    for (uint32_t i = 0; i < object.symbolCount(); ++i) {
        const char* name = object.symbolName(i, shortName);
        if (name != nullptr) sink = sink + std::strlen(name);
        size_t bytes = 0;
        const uint8_t* aux = object.auxRecords(i, bytes);
        // The last byte is the one that shows whether the whole range is readable.
        if (bytes != 0) sink = sink + aux[bytes - 1];
    }
    for (uint16_t s = 0; s < object.sectionCount(); ++s) {
        sink = sink + object.sectionName(s).text[0];
        uint32_t offset = object.sectionRawOffset(s);
        // A size of 0 would turn the index into the byte before the section.
        if (offset != 0 && object.sectionRawSize(s) != 0)
            sink = sink + object.data()[offset + object.sectionRawSize(s) - 1];
        // The symbol index comes straight from the input, so symbolValue meets arbitrary indexes.
        for (uint32_t r = 0; r < object.relocationCount(s); ++r)
            sink = sink + object.relocationType(s, r) + object.symbolValue(object.relocationSymbol(s, r));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    coff::Object object;
    if (object.open(bytes.data(), bytes.size())) readEverything(object);

    static uint8_t header[1024];
    SymbolTable table;
    table.add("_Header", header, nullptr, 0);
    table.add("_Printf", header, nullptr, 0);
    ExecPages pages{};
    ExecPages::init(&pages, nullptr, 0, EXEC_READ | EXEC_READ_WRITE);
    CodeModule module;
    module.setSymbolTable(&table);
    // Runs even when open refused the bytes, so the linker has to cope with them by itself.
    module.link(bytes.data(), bytes.size(), &pages);
    // Unloaded while the pages the module was linked into still exist; reset comes after.
    module.unload();
    ExecPages::reset(&pages);
    return 0;
}
