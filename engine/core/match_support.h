// Small helpers shared by signature matching and the functions offered to
// base code: bounded views of the work area, the module lists of a base, and
// calls into base code through the boundary.
#ifndef LYR_CORE_MATCH_SUPPORT_H
#define LYR_CORE_MATCH_SUPPORT_H

#include <cstdint>

#include "core/base_boundary.h"
#include "core/base_file.h"
#include "core/base_work.h"
#include "core/code_module.h"
#include "core/record_fields.h"
#include "core/signature_fields.h"

namespace match_support {

inline uint8_t* areaBytes(WorkArea* area) {
    return reinterpret_cast<uint8_t*>(area);
}

// The whole work area as the bytes entries may check.
inline sig::Bytes workBytes(const WorkArea* area) {
    return {reinterpret_cast<const uint8_t*>(area), kWorkAreaSize};
}

// Computes the prefix tables of the current core that fillPrefixSums put
// off: `which` is a mask of kPrefixHeader, kPrefixPageA, kPrefixPageB.
constexpr uint8_t kPrefixHeader = 1;
constexpr uint8_t kPrefixPageA = 2;
constexpr uint8_t kPrefixPageB = 4;
void computePendingPrefixes(uint8_t which);
void preparePrefixTable(size_t offset);

inline sig::PrefixSums prefixSums(const EngineData* data) {
    return {data->prefixHeader, data->prefixPageA, data->prefixPageB, &preparePrefixTable};
}

// Module `number` of a base's module list, or null when the list does not
// hold that number.
inline CodeModule* moduleOf(BaseFile* base, int list, uint16_t number) {
    if (number >= base->modules[list].getSize()) return nullptr;
    return static_cast<CodeModule*>(base->modules[list].getAt(number));
}

// A name field of an entry: the loader turned it into a pointer into the
// base's names text.
inline char* nameAt(const uint8_t* field) {
    return static_cast<char*>(readPointer(field));
}

inline int32_t runRoutine(CodeModule* module, WorkArea* area, int mode) {
    return callIntoBaseCode([&] { return module->call(areaBytes(area), mode); });
}

// Calls an entry point of the bases with the arguments its use takes.
template <typename... Args>
int32_t callEntry(CBaseWork* core, EntryPointIndex index, Args... args) {
    using Entry = int32_t (*)(Args...);
    // Through void (*)(): the entry was stored without its parameter types.
    Entry entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(core->entryPoints[index]));
    return callIntoBaseCode([&] { return entry(args...); });
}

}  // namespace match_support

#endif
