// Checks a compiled test module before it joins the base kit: an i386 COFF
// object that the engine's linker can take as it is.
//
//   basekit_modcheck OBJECT [--import NAME]...
//
// Refused: another machine than i386; a relocation of a type the engine does
// not apply; a PC-relative relocation whose place does not hold 0 (the engine
// adds S - P - 4 to the word there, so a leftover addend would shift the
// target); an import that is neither published by the engine (its data and
// function names, taken from the engine's own lists) nor allowed with
// --import; uninitialised data (space without data is filled with '0' bytes
// by the engine, not zeroed).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/base_functions.h"
#include "core/coff_object.h"
#include "core/record_fields.h"
#include "core/work_area.h"

namespace {

int problems = 0;

void problem(const std::string& object, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", object.c_str(), text.c_str());
    ++problems;
}

std::set<std::string> publishedNames() {
    std::set<std::string> names;
    for (const WorkAreaName& data : kWorkAreaNames) names.insert(data.name);
    for (const char* function : kBaseFunctionNames) names.insert(function);
    return names;
}

void checkSections(const std::string& path, const coff::Object& object) {
    for (uint16_t i = 0; i < object.sectionCount(); ++i) {
        std::string name = object.sectionName(i).text;
        if (object.sectionRawOffset(i) == 0 && object.sectionRawSize(i) != 0)
            problem(path, "section " + name + " has no data (initialise every static explicitly)");
        for (uint32_t r = 0; r < object.relocationCount(i); ++r) {
            uint16_t type = object.relocationType(i, r);
            if (type != coff::kRelocDir32 && type != coff::kRelocDir32NB && type != coff::kRelocRel32) {
                problem(path, "section " + name + ": relocation type " + std::to_string(type) + " is not applied by the engine");
                continue;
            }
            const uint8_t* place = object.data() + object.sectionRawOffset(i) + object.relocationOffset(i, r);
            if (type == coff::kRelocRel32 && object.sectionRawOffset(i) != 0 && readU32(place) != 0)
                problem(path, "section " + name + ": PC-relative relocation with an addend in place");
        }
    }
}

void checkImports(const std::string& path, const coff::Object& object, const std::set<std::string>& allowed) {
    for (uint32_t i = 0; i < object.symbolCount(); i += 1u + object.symbolAuxCount(i)) {
        if (object.symbolSection(i) != coff::kSymbolSectionUndefined) continue;
        coff::ShortName shortName;
        const char* name = object.symbolName(i, shortName);
        if (name == nullptr) {
            problem(path, "symbol " + std::to_string(i) + " has no readable name");
            continue;
        }
        bool function = (object.symbolType(i) & coff::kSymbolTypeFunction) != 0;
        if (!function && object.symbolValue(i) != 0) continue;  // a common block
        if (allowed.count(name) == 0) problem(path, std::string("import ") + name + " is not published by the engine");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OBJECT [--import NAME]...\n", argv[0]);
        return 2;
    }
    std::string path = argv[1];
    std::set<std::string> allowed = publishedNames();
    for (int i = 2; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--import") allowed.insert(argv[i + 1]);

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    coff::Object object;
    if (!object.open(bytes.data(), bytes.size())) {
        problem(path, std::string("not a readable COFF object: ") + object.error());
        return 1;
    }
    if (object.machine() != coff::kMachineI386) {
        char text[64];
        std::snprintf(text, sizeof text, "machine 0x%X, not i386 (0x14C)", object.machine());
        problem(path, text);
    }
    checkSections(path, object);
    checkImports(path, object, allowed);
    return problems == 0 ? 0 : 1;
}
