/*
 * Links one i386 COFF object into memory and runs the routines it supplies. link places the
 * sections, resolves the symbols and applies the relocations in that order, since symbol values
 * need section addresses and relocations need final symbol values, which are kept in the object's
 * symbol records in between. Other names go into a symbol table shared with other modules, marked
 * with this module as owner so that unloading can withdraw them. call then runs the detection or
 * cure routine found during linking.
 */
#include "core/code_module.h"

#include <cstring>
#include <new>

#include "core/base_memory.h"
#include "core/coff_object.h"
#include "core/linker_messages.h"
#include "core/record_fields.h"
#include "core/symbol_table.h"
#include "io/execpages.h"

namespace {

// Work-area fields that call() reads (the layout base code relies on).
constexpr size_t kWorkPageC = 5120;
constexpr size_t kWorkObject = 38428;
// Fields of the object descriptor the work area points at.
constexpr size_t kObjectKind = 2;
constexpr size_t kObjectOptions = 4;
constexpr uint16_t kKindWithoutRoutines = 64;
constexpr uint32_t kOptionReportDetection = 0x1000000;

constexpr uint8_t kSkippedStorageClasses = 0x60;
constexpr int kYieldEvery = 20;
constexpr size_t kMaxSourceName = 511;
constexpr uint8_t kEmptySectionFill = 0x30;

void yield() {
    engineMessageCallback(engine_message::kYield, nullptr);
}

// Directive and debug sections are not loaded.
bool isSkippedSection(const coff::ShortName& name) {
    // Six characters are compared, so ".debug$S" and ".debug$T" match as well as plain ".debug".
    return std::memcmp(name.text, ".drect", 6) == 0 || std::memcmp(name.text, ".debug", 6) == 0;
}

}  // namespace

DupSection::~DupSection() {
    // Memory of this section kind must come from engineAlloc, as it does in placeSections.
    engineFree(memory);
}

CodeModule::~CodeModule() {
    // A module that goes without unload() must not leave names behind that
    // point into its freed sections.
    releaseSections();
    if (m_symbols != nullptr) m_symbols->removeOwnedBy(this);
}

void CodeModule::releaseSections() {
    for (int32_t i = 0; i < m_sections.getSize(); ++i) delete sectionAt(i);
    // The list holds plain pointers, so it is emptied after the deletes; a second call, as when
    // the destructor follows unload, then finds nothing to free.
    m_sections.removeAll();
}

void CodeModule::unload() {
    yield();
    releaseSections();
    if (m_symbols != nullptr) m_symbols->removeOwnedBy(this);
    // Both routines lie in the sections just freed. With them null, call answers kNoDetection or
    // kNoCure instead of jumping there.
    m_detect = nullptr;
    m_cure = nullptr;
}

int CodeModule::link(uint8_t* bytes, size_t size, ExecPages* codePages) {
    coff::Object object;
    bool linked = m_symbols != nullptr && object.open(bytes, size) &&
                  object.machine() == coff::kMachineI386 && placeSections(object, codePages) &&
                  resolveSymbols(object);
    if (linked) applyRelocations(object);
    // A failure at any step releases the sections placed and the names added so far, so no
    // half-linked module remains.
    if (!linked) unload();
    engineMessageCallback(engine_message::kStepDone, nullptr);
    return linked ? 1 : 0;
}

bool CodeModule::placeSections(coff::Object& object, ExecPages* codePages) {
    for (uint16_t i = 0; i < object.sectionCount(); ++i) {
        LinkSection* section = nullptr;
        if (isSkippedSection(object.sectionName(i))) {
            // A skipped section still takes its place in m_sections, because symbols refer to
            // sections by number and that number is used as an index. Its relocations are dropped,
            // as there is no loaded copy to patch.
            object.setRelocationCount(i, 0);
            section = new (std::nothrow) LinkSection;
        } else {
            yield();
            uint32_t rawSize = object.sectionRawSize(i);
            uint32_t rawOffset = object.sectionRawOffset(i);
            // Offset 0 means the section has no bytes in the object, so its size is not bounded by
            // the file and needs a limit of its own.
            if (rawOffset == 0 && rawSize > kMaxEmptySection) return false;
            // An empty section gets one byte, so that it still has an address for its symbols.
            size_t length = rawSize == 0 ? 1 : rawSize;
            // Code and COMDAT sections go to the code pages, where they can be executed; the rest
            // goes to engine memory. A module with a section of the first kind cannot link without
            // codePages.
            if ((object.sectionFlags(i) & (coff::kSectionCode | coff::kSectionComdat)) != 0) {
                if (codePages == nullptr) return false;
                section = new (std::nothrow) PMMSection(codePages);
                if (section != nullptr) section->memory = static_cast<uint8_t*>(ExecPages::alloc(codePages, uint32_t(length), 2));
            } else {
                section = new (std::nothrow) DupSection;
                if (section != nullptr) section->memory = static_cast<uint8_t*>(engineAlloc(length));
            }
            if (section != nullptr && section->memory == nullptr) {
                delete section;
                return false;
            }
            if (section != nullptr) {
                section->length = length;
                // Space without data reads as '0' bytes, as base code expects.
                if (rawOffset != 0)
                    std::memcpy(section->memory, object.data() + rawOffset, rawSize);
                else
                    std::memset(section->memory, kEmptySectionFill, rawSize);
            }
        }
        if (section == nullptr) return false;
        // Until add succeeds the section belongs to this function. Those already in the list are
        // freed by unload when link fails.
        if (m_sections.add(section) < 0) {
            delete section;
            return false;
        }
    }
    return true;
}

bool CodeModule::resolveSymbols(coff::Object& object) {
    // Auxiliary records take up symbol indexes too: a symbol at 5 with two of them is followed by
    // the one at 8.
    for (uint32_t i = 0; i < object.symbolCount(); i += 1u + object.symbolAuxCount(i)) {
        if (i % kYieldEvery == 0) yield();
        // The COFF file class, 103, has the skipped bits set, so its record must be reported
        // before the test below passes over it.
        if (object.symbolStorageClass(i) == coff::kStorageClassFile) reportSourceFile(object, i);
        // Section numbers are read unsigned, so COFF's -1 (absolute) and -2 (debug) become 65535
        // and 65534 and are normally above the section count. The test also keeps the index in
        // resolveSymbol inside m_sections.
        if ((object.symbolStorageClass(i) & kSkippedStorageClasses) != 0 ||
            object.symbolSection(i) > object.sectionCount())
            continue;
        if (!resolveSymbol(object, i)) return false;
    }
    return true;
}

bool CodeModule::resolveSymbol(coff::Object& object, uint32_t index) {
    coff::ShortName shortName;
    const char* name = object.symbolName(index, shortName);
    if (name == nullptr) return false;
    uint32_t value = object.symbolValue(index);
    uint16_t sectionNumber = object.symbolSection(index);

    if (sectionNumber != coff::kSymbolSectionUndefined) {
        // Section numbers start at 1, list indexes at 0.
        LinkSection* section = sectionAt(sectionNumber - 1);
        // An offset of 0x20 in a section placed at 0x8000 gives 0x8020, the value relocations will
        // use.
        value += static_cast<uint32_t>(reinterpret_cast<uintptr_t>(section->memory));
        object.setSymbolValue(index, value);
        // Names without a leading underscore stay private to the module: their value is stored for
        // relocations, but the shared table does not get them.
        if (value == 0 || name[0] != '_') return true;
        void* address = reinterpret_cast<void*>(uintptr_t(value));
        // The routine names are kept in the module and not in the shared table, so each module can
        // have its own. If both "_decode" and "_jmp" occur, the later symbol wins.
        if (std::strcmp(name, "_cure") == 0)
            m_cure = reinterpret_cast<Routine>(address);
        else if (std::strcmp(name, "_decode") == 0 || std::strcmp(name, "_jmp") == 0)
            m_detect = reinterpret_cast<Routine>(address);
        else
            m_symbols->add(name, address, this, 0);
        return true;
    }

    // An undefined function, or a symbol with value 0, must already be in the table, so whatever
    // defines it has to be linked or published earlier. A non-function with value 64 is a 64-byte
    // common block. A value above kMaxCommonBlock leaves resolved null and fails the link.
    void* resolved = nullptr;
    if ((object.symbolType(index) & coff::kSymbolTypeFunction) != 0 || value == 0) {
        resolved = m_symbols->find(name);
    } else if (value <= kMaxCommonBlock) {
        // A common block of value bytes: the module gets storage of its own.
        resolved = m_symbols->add(name, nullptr, this, int32_t(value));
    }
    object.setSymbolValue(index, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(resolved)));
    if (resolved == nullptr) {
        engineMessageCallback(engine_message::kSymbolUnresolved, const_cast<char*>(name));
        return false;
    }
    return true;
}

void CodeModule::reportSourceFile(const coff::Object& object, uint32_t index) {
    // The file name, then the module pointer right after its terminator.
    char report[kMaxSourceName + 1 + sizeof(uint32_t)];
    size_t available = 0;
    const uint8_t* aux = object.auxRecords(index, available);
    // The name may fill its auxiliary records without a terminator, so the scan is bounded by
    // their size as well. For "a.c" the terminator lands at index 3 and the pointer at 4.
    size_t length = 0;
    while (length < available && length < kMaxSourceName && aux[length] != 0) ++length;
    if (length != 0) std::memcpy(report, aux, length);
    report[length] = '\0';
    storePointer(report + length + 1, this);
    engineMessageCallback(engine_message::kSourceFile, report);
}

void CodeModule::applyRelocations(coff::Object& object) {
    for (uint16_t i = 0; i < object.sectionCount(); ++i) {
        uint8_t* memory = sectionAt(i)->memory;
        if (memory == nullptr) continue;
        yield();
        // Sections shorter than 4 bytes are ruled out before length - 4 is formed below, since the
        // unsigned subtraction would wrap.
        size_t length = sectionAt(i)->length;
        for (uint32_t r = 0; r < object.relocationCount(i); ++r) {
            if (r % kYieldEvery == 0) yield();
            // Checked when the object was opened; checked again against the
            // memory actually placed, which is what a write must stay inside.
            if (object.relocationSymbol(i, r) >= object.symbolCount() || length < 4 ||
                object.relocationOffset(i, r) > length - 4)
                continue;
            uint32_t symbolValue = object.symbolValue(object.relocationSymbol(i, r));
            uint8_t* place = memory + object.relocationOffset(i, r);
            uint32_t word = readU32(place);
            uint32_t placeAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(place));
            switch (object.relocationType(i, r)) {
            case coff::kRelocDir32:
            case coff::kRelocDir32NB:
                // The word already in place is the addend: 8 there and a symbol at 0x5000 give
                // 0x5008. Both types get the full address; no image base is subtracted.
                writeU32(place, word + symbolValue);
                break;
            case coff::kRelocRel32:
                // The distance counts from the end of the 4-byte field. With a zero addend, a
                // symbol at 0x5000 and a field at 0x4000 give 0xFFC; a target further back wraps
                // to a negative distance, as the processor expects.
                writeU32(place, word + symbolValue - placeAddress - 4);
                break;
            default: {
                // An unknown type is only reported: the word stays unchanged and the link still
                // succeeds.
                coff::ShortName shortName;
                const char* name = object.symbolName(object.relocationSymbol(i, r), shortName);
                engineMessageCallback(engine_message::kRelocationUnsupported,
                                      const_cast<char*>(name != nullptr ? name : ""));
                break;
            }
            }
        }
    }
}

int32_t CodeModule::call(uint8_t* workArea, int mode) {
    yield();
    // Without an object, kind and options count as 0, so the routines still run but detection is
    // not reported.
    const uint8_t* object = static_cast<const uint8_t*>(readPointer(workArea + kWorkObject));
    uint16_t kind = object != nullptr ? readU16(object + kObjectKind) : 0;
    uint32_t options = object != nullptr ? readU32(object + kObjectOptions) : 0;
    if (kind == kKindWithoutRoutines) {
        writeU32(workArea + kWorkPageC, 0);
        return kNoRoutinesForKind;
    }
    if (mode == 0) {
        if (m_detect == nullptr) return kNoDetection;
        // Decided before the routine runs, so the two messages come as a pair even if the routine
        // changes the options.
        bool report = (options & kOptionReportDetection) != 0;
        if (report) engineMessageCallback(engine_message::kBeforeDetection, this);
        int32_t result = m_detect();
        if (report) engineMessageCallback(engine_message::kAfterDetection, this);
        return result;
    }
    if (mode == 1) return m_cure != nullptr ? m_cure() : kNoCure;
    // Modes other than 0 and 1 run nothing.
    return kNoDetection;
}
