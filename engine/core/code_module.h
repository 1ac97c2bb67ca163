// One code module of the bases: an i386 COFF object linked into memory. Code
// sections go to the engine's executable pages, other sections to the heap;
// the module's exported names go to the global symbol table, its imports are
// resolved against it, and its relocations applied. The module's own
// detection and cure routines are then run through call().
#ifndef LYR_CORE_CODE_MODULE_H
#define LYR_CORE_CODE_MODULE_H

#include <cstddef>
#include <cstdint>

#include "core/ptr_array.h"

struct ExecPages;
class SymbolTable;
namespace coff {
class Object;
}

// A section of a linked module; the base class holds no memory (sections the
// engine leaves out, such as directives and debug data).
class LinkSection {
public:
    LinkSection() = default;
    virtual ~LinkSection() = default;
    LinkSection(const LinkSection&) = delete;
    LinkSection& operator=(const LinkSection&) = delete;

    uint8_t* memory = nullptr;
    size_t length = 0;  // bytes at memory
};

// A data section copied to a heap block, freed with the section.
class DupSection : public LinkSection {
public:
    ~DupSection() override;
};

// A code section in executable pages; the pages go with the whole pool.
class PMMSection : public LinkSection {
public:
    explicit PMMSection(ExecPages* pool) : pages(pool) {}
    ExecPages* pages;
};

class CodeModule {
public:
    // Results of call() when the module has no routine for the mode.
    static constexpr int32_t kNoDetection = 2;
    static constexpr int32_t kNoCure = 4;
    static constexpr int32_t kNoRoutinesForKind = 10;

    // Limits on sizes that come from the object without data behind them.
    static constexpr uint32_t kMaxEmptySection = 16u << 20;
    static constexpr uint32_t kMaxCommonBlock = 16u << 20;

    CodeModule() = default;
    ~CodeModule();
    CodeModule(const CodeModule&) = delete;
    CodeModule& operator=(const CodeModule&) = delete;

    // The table must outlive the module: destroying a module removes its names.
    void setSymbolTable(SymbolTable* table) { m_symbols = table; }

    // Links the COFF object of size bytes, code going to codePages. The
    // object is modified in place (resolved symbol values, cleared relocation
    // counts). Returns 1 when linked; 0 when the object is refused, or an
    // allocation or an import fails, in which case nothing of the module
    // remains. Message 259 ends every link.
    int link(uint8_t* object, size_t size, ExecPages* codePages);

    // Runs a routine for the object the work area describes: mode 0 the
    // detection routine, mode 1 the cure routine. Returns its result, or
    // kNoDetection / kNoCure when there is none; objects of kind 64 run no
    // routine and give kNoRoutinesForKind.
    int32_t call(uint8_t* workArea, int mode);

    // Frees every section and removes the module's names from the table.
    void unload();

    int32_t sectionCount() const { return m_sections.getSize(); }
    LinkSection* sectionAt(int32_t index) const { return static_cast<LinkSection*>(m_sections.getAt(index)); }
    bool hasDetection() const { return m_detect != nullptr; }
    bool hasCure() const { return m_cure != nullptr; }

private:
    using Routine = int32_t (*)();

    void releaseSections();
    bool placeSections(coff::Object& object, ExecPages* codePages);
    bool resolveSymbols(coff::Object& object);
    bool resolveSymbol(coff::Object& object, uint32_t index);
    void applyRelocations(coff::Object& object);
    void reportSourceFile(const coff::Object& object, uint32_t index);

    // Field order as the engine lays a module out.
    PtrArray m_sections;
    SymbolTable* m_symbols = nullptr;
    Routine m_detect = nullptr;
    Routine m_cure = nullptr;
};

#endif
