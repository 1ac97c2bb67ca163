/*
 * Tries the entries of the loaded bases on the current work area and carries out the cure of what
 * was found. matchTable walks the bases in order and stops at the first match; an entry goes
 * through a value and sum check, a second sum and its module's routine, in an order that depends
 * on the table. The pointer returned for table 4 or 3 is what cureFileEntry or cureSectorEntry
 * takes. The steps share the work area, whose flags collect the outcome. fillPrefixSums or
 * fillPrefixPageA must run once the pages are loaded, before first checks that read prefix tables.
 */
#include "core/signature_match.h"

#include <cstring>
#include <vector>

#include "core/base_calls.h"
#include "core/base_functions.h"
#include "core/engine_messages.h"
#include "core/file_match_index.h"
#include "core/match_support.h"

using namespace match_support;

namespace {

constexpr int32_t kCallbackMatches = 0x4;

// Has all bits set, so every nonzero type mask would fit it; code that tests single bits must rule
// it out first where that matters, as containerAllowed does.
constexpr uint8_t kSubTypeNone = 0xFF;
constexpr uint8_t kSubTypeSector = 16;
constexpr uint8_t kDiskOnlyTypeOne = 0x10;
constexpr uint16_t kProgramCheckOffset = 0x5400;
constexpr uint16_t kProgramCheckWord = 0xE8;
constexpr uint8_t kWarningKind = 8;
constexpr uint8_t kHighestPlainKind = 7;

// Answers of detection and cure routines.
constexpr int32_t kDetectYes = 1;
// Sends the entry on to its second check. In tables 3 and 4 and for false alarms, an answer that
// is neither this nor kDetectYes drops the entry.
constexpr int32_t kDetectGoOn = 2;
constexpr int32_t kCureDone = 3;
constexpr int32_t kCureStandard = 4;
constexpr int32_t kCureImpossible = 5;
constexpr int32_t kCureFailedAnswer = 12;
constexpr int kHostDeletes = 2;

// Stores the name whether or not the host wants the callback; the match fields are filled only for
// the callback. For table 4 the entry is the 29-byte rest without its key, the same form
// cureFileEntry takes.
const uint8_t* reportMatch(WorkArea* area, const uint8_t* entry, int table, const uint8_t* nameField) {
    if (area->object != nullptr) area->object->virusName = nameAt(nameField);
    if (callbackRecords & kCallbackMatches) {
        area->match.entry = const_cast<uint8_t*>(entry);
        area->match.tableType = static_cast<uint32_t>(table);
        area->match.two = 2;
        engineMessageCallback(engine_message::kRecordMatched, area);
    }
    return entry;
}

// A partial match: the first check passed, the second failed.
void reportWarning(CBaseWork* core, uint8_t kind, const uint8_t* nameField) {
    WorkArea* area = core->workArea;
    area->rFlags |= objflag::kWarning;
    EngineObject* object = area->object;
    // The host hears of this partial match under its own name even when a higher kind already
    // holds warningName. The old name comes back afterwards, also when the callback throws, so
    // that only the ranking below decides which name stays.
    if (object != nullptr && (object->options & objopt::kPartialAtOnce)) {
        char* saved = object->warningName;
        object->warningName = nameAt(nameField);
        try {
            engineMessageCallback(engine_message::kWarning, object);
        } catch (...) {
            object->warningName = saved;
            throw;
        }
        object->warningName = saved;
    }
    // Kinds 9, 8 and 10 in turn leave the name of the first, then that of the third; an equal kind
    // does not replace an earlier one. matchTable sets the mark back to 0 at its start.
    if (kind > core->data->highestWarning) {
        core->data->highestWarning = kind;
        if (object != nullptr) object->warningName = nameAt(nameField);
    }
}

bool g_useFileMatchIndex = true;

// What trying one table-4 entry came to.
enum class EntryOutcome {
    Passed,   // no match, and nothing but reads happened
    Touched,  // no match, but base code ran or a warning was recorded
    Matched,
};

// What stays fixed while table 4 of one base is tried. Keys and rests are parallel arrays under
// one entry number: entry 3 has its key at keys + 15 and its rest at rests + 87.
struct FileTableView {
    CBaseWork* core;
    BaseFile* base;
    WorkArea* area;
    const uint8_t* keys;
    const uint8_t* rests;
    sig::Bytes bytes;
    sig::PrefixSums prefixes;
    bool noRoutines;
};

// One table-4 entry: the first check, the module, the second check, the warning.
EntryOutcome tryFileEntry(const FileTableView& t, int32_t entry) {
    WorkArea* area = t.area;
    const uint8_t* key = t.keys + static_cast<size_t>(entry) * sig::file::kKeySize;
    const uint8_t* rest = t.rests + static_cast<size_t>(entry) * sig::file::kRestSize;
    const uint8_t kind = key[sig::kKind];
    const uint16_t moduleNumber = readU16(rest + sig::file::kModule);
    if (kind == 0) {
        // Kind 0 compares nothing, so without a routine to narrow it down the entry is passed
        // over.
        if (moduleNumber == sig::kNoModule) return EntryOutcome::Passed;
    } else if (!sig::firstCheck(t.bytes, kind, readU16(key + sig::kOffset1), readU16(key + sig::kValue),
                                readU32(rest + sig::file::kSum1), &t.prefixes)) {
        return EntryOutcome::Passed;
    }
    bool touched = false;
    // A module number that leads to no module does not end the entry: it goes on to the second
    // check. matchSectors drops such an entry instead.
    if (CodeModule* module = moduleNumber != sig::kNoModule ? moduleOf(t.base, 4, moduleNumber) : nullptr) {
        // For this kind of object the whole entry is passed over, second sum included, because the
        // routine's answer cannot be had.
        if (t.noRoutines) return EntryOutcome::Passed;
        const int32_t answer = runRoutine(module, area, 0);
        if (answer == kDetectYes) {
            reportMatch(area, rest, 4, rest + sig::file::kName);
            return EntryOutcome::Matched;
        }
        if (answer != kDetectGoOn) return EntryOutcome::Touched;
        touched = true;
    }
    // That a routine ran must survive a failed second check: with Passed, matchFilesIndexed would
    // go on through candidates picked from the bytes as they were before.
    const EntryOutcome none = touched ? EntryOutcome::Touched : EntryOutcome::Passed;
    const uint8_t length2 = rest[sig::file::kLength2];
    if (length2 == 0) return none;
    const uint16_t offset2 = readU16(rest + sig::file::kOffset2);
    // No prefix tables here: they describe the pages as they were copied, and the routine may have
    // changed them since, so the sum is taken from the present bytes.
    if (sig::sumMatches(t.bytes, offset2, length2, readU32(rest + sig::file::kSum2), nullptr)) {
        reportMatch(area, rest, 4, rest + sig::file::kName);
        return EntryOutcome::Matched;
    }
    if (kind <= kHighestPlainKind || area->subType == kSubTypeSector) return none;
    // The order of the tests matters: kIsProgram runs base code, so it is asked only when the
    // second check lies at 0x5400 and the word there is 0xE8. An answer of 0 drops the warning,
    // but the outcome is still Touched because code ran.
    if (offset2 == kProgramCheckOffset && readU16(areaBytes(area) + kProgramCheckOffset) == kProgramCheckWord &&
        callEntry(t.core, kIsProgram, area, area->ext) == 0)
        return EntryOutcome::Touched;
    reportWarning(t.core, kind, rest + sig::file::kName);
    return EntryOutcome::Touched;
}

// Walks the run list of the entry type's slot, trying every entry it names.
const uint8_t* matchFilesLinear(const FileTableView& t, const FileIndexSlot& slot) {
    const int32_t count = t.base->tableCounts[4];
    const uint8_t* runs = slot.runs;
    int32_t entry = slot.first;
    for (;;) {
        // Runs are byte pairs, entries to try and then entries to skip, closed by 0, 0. With first
        // 10 and the pairs (2, 3), (1, 0), (0, 0) the entries 10, 11 and 15 are tried. A pair such
        // as (0, 200) only moves on, so gaps above 255 can be spread over several pairs.
        const uint8_t tryCount = runs[0];
        const uint8_t skipCount = runs[1];
        runs += 2;
        if (tryCount == 0 && skipCount == 0) return nullptr;
        for (uint8_t i = 0; i < tryCount; ++i, ++entry) {
            // The runs are not trusted to stay inside the table: a number outside it ends the walk
            // before the key is read.
            if (entry < 0 || entry >= count) return nullptr;
            if (tryFileEntry(t, entry) == EntryOutcome::Matched)
                return t.rests + static_cast<size_t>(entry) * sig::file::kRestSize;
        }
        entry += skipCount;
    }
}

// Candidate lists, one per nesting level: base code run from an entry may
// start matching again, and matching allocates nothing once they have grown.
class CandidateLists {
public:
    std::vector<int32_t>& enter() {
        if (m_Depth == m_Lists.size()) m_Lists.emplace_back();
        return m_Lists[m_Depth++];
    }
    void leave() { --m_Depth; }

private:
    std::vector<std::vector<int32_t>> m_Lists;
    size_t m_Depth = 0;
};

CandidateLists g_candidateLists;

struct CandidateListHold {
    std::vector<int32_t>& list = g_candidateLists.enter();
    ~CandidateListHold() { g_candidateLists.leave(); }
};

// The same entries in the same order as the run list, but only those whose
// first-check value is in the work area. Base code may change the work area,
// so after it ran the rest is looked up again.
const uint8_t* matchFilesIndexed(const FileTableView& t) {
    CandidateListHold hold;
    const uint8_t typeBit = t.area->subType;
    // The number of the last entry after which the work area may have changed; -1 asks for
    // candidates from the table's start.
    int32_t after = -1;
    for (;;) {
        t.base->matchIndex->candidates(t.bytes.data, t.bytes.size, t.rests, typeBit, after, hold.list);
        bool again = false;
        for (int32_t entry : hold.list) {
            EntryOutcome outcome = tryFileEntry(t, entry);
            if (outcome == EntryOutcome::Matched) return t.rests + static_cast<size_t>(entry) * sig::file::kRestSize;
            if (outcome == EntryOutcome::Touched) {
                // Resuming behind this entry keeps it from being tried twice. If 9 in the list 4,
                // 9, 20 was touched, the new lookup covers only what follows 9, and 20 stays only
                // if the changed bytes still call for it.
                after = entry;
                again = true;
                break;
            }
        }
        if (!again) return nullptr;
    }
}

// Table 4 of one base: the entries of the entry type's slot.
const uint8_t* matchFiles(CBaseWork* core, BaseFile* base) {
    WorkArea* area = core->workArea;
    // The type is used directly as an index; matchTable has already turned away kSubTypeNone for
    // table 4.
    const FileIndexSlot& slot = base->fileIndex[area->subType];
    if (slot.runs == nullptr || base->keys == nullptr || base->tables[4] == nullptr) return nullptr;
    const FileTableView view{core,
                             base,
                             area,
                             base->keys,
                             base->tables[4],
                             workBytes(area),
                             prefixSums(core->data),
                             area->object != nullptr && area->object->kind == kObjectFileWithoutModules};
    // Both walks are meant to give the same match; a base without an index takes the linear one
    // whatever the switch says.
    if (g_useFileMatchIndex && base->matchIndex != nullptr) return matchFilesIndexed(view);
    return matchFilesLinear(view, slot);
}

// Table 3 of one base: every entry in order.
const uint8_t* matchSectors(CBaseWork* core, BaseFile* base) {
    WorkArea* area = core->workArea;
    const uint8_t* entries = base->tables[3];
    if (entries == nullptr) return nullptr;
    const sig::Bytes bytes = workBytes(area);
    // Only page A has a table here. Sums at offsets 0 and 2048 find a null table in lookup and are
    // computed from the bytes themselves.
    const sig::PrefixSums pageAOnly{nullptr, core->data->prefixPageA, nullptr, &preparePrefixTable};
    for (int32_t i = 0; i < base->tableCounts[3]; ++i) {
        const uint8_t* e = entries + static_cast<size_t>(i) * sig::sector::kSize;
        const uint8_t kind = e[sig::kKind];
        const uint16_t moduleNumber = readU16(e + sig::sector::kModule);
        if (kind == 0) {
            if (moduleNumber == sig::kNoModule) continue;
        } else if (!sig::firstCheck(bytes, kind, readU16(e + sig::kOffset1), readU16(e + sig::kValue),
                                    readU32(e + sig::sector::kSum1), &pageAOnly)) {
            continue;
        }
        if (moduleNumber != sig::kNoModule) {
            CodeModule* module = moduleOf(base, 3, moduleNumber);
            // An entry that names a module is not judged by its sums alone: without the module it
            // is dropped.
            if (module == nullptr) continue;
            const int32_t answer = runRoutine(module, area, 0);
            if (answer == kDetectYes) return reportMatch(area, e, 3, e + sig::sector::kName);
            if (answer != kDetectGoOn) continue;
        }
        const uint8_t length2 = e[sig::sector::kLength2];
        if (length2 == 0) continue;
        if (sig::sumMatches(bytes, readU16(e + sig::sector::kOffset2), length2, readU32(e + sig::sector::kSum2),
                            nullptr))
            return reportMatch(area, e, 3, e + sig::sector::kName);
        if (kind >= kWarningKind) reportWarning(core, kind, e + sig::sector::kName);
    }
    return nullptr;
}

bool nameBegins(const char* name, const char* prefix) {
    return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Whether the options let a container entry of table 7 be tried; the first
// four characters of its name tell mail and embedded-object entries.
bool containerAllowed(const WorkArea* area, const char* name, uint32_t options) {
    // Embedded-object entries are on unless switched off, while the mail and archive entries below
    // need an option that switches them on.
    if (nameBegins(name, "Embe")) return (options & objopt::kNoEmbedded) == 0;
    // The exact name "Mail" depends on kPlainMail; a longer one that begins the same way depends
    // on kMailBases.
    if (nameBegins(name, "Mail"))
        return (options & (std::strcmp(name, "Mail") == 0 ? objopt::kPlainMail : objopt::kMailBases)) != 0;
    if (options & objopt::kArchives) return true;
    if ((options & objopt::kSelfExtracting) == 0) return false;
    // With kSelfExtracting alone, an entry is tried only if the header begins with "Pack" or the
    // type has bit 2 or 8. kSubTypeNone is excluded because its set bits would pass that test for
    // an object of no type.
    return std::memcmp(area->header, "Pack", 4) == 0 ||
           (area->subType != kSubTypeNone && (area->subType & (2 | 8)) != 0);
}

// Tables 6 and 7 of one base: the entry's module has the last word.
const uint8_t* matchContainers(CBaseWork* core, BaseFile* base, int table) {
    WorkArea* area = core->workArea;
    const uint8_t* entries = base->tables[table];
    if (entries == nullptr) return nullptr;
    const sig::Bytes bytes = workBytes(area);
    const uint32_t options = area->object != nullptr ? area->object->options : 0;
    for (int32_t i = 0; i < base->tableCounts[table]; ++i) {
        const uint8_t* e = entries + static_cast<size_t>(i) * sig::short_entry::kSize;
        if ((e[sig::short_entry::kTypeMask] & area->subType) == 0) continue;
        if (table == 7 && !containerAllowed(area, nameAt(e + sig::short_entry::kName), options)) continue;
        // The checks that only read come before the routine, so base code runs just for entries
        // whose bytes already fit. Both sums are taken from the bytes, without prefix tables.
        if (!sig::firstCheck(bytes, e[sig::kKind], readU16(e + sig::kOffset1), readU16(e + sig::kValue),
                             readU32(e + sig::short_entry::kSum1), nullptr))
            continue;
        const uint8_t length2 = e[sig::short_entry::kLength2];
        if (length2 != 0 && !sig::sumMatches(bytes, readU16(e + sig::short_entry::kOffset2), length2,
                                             readU32(e + sig::short_entry::kSum2), nullptr))
            continue;
        CodeModule* module = moduleOf(base, table, readU16(e + sig::short_entry::kModule));
        // Sums that fit are not enough in these tables: without a routine to confirm it, the entry
        // cannot match.
        if (module == nullptr) continue;
        // The routine reads the object through the P file.
        area->pN = 0;
        CachedFile* const savedPFile = area->pFile;
        area->pFile = area->objectFile;
        // Cleared before each routine, so that a bit left by an entry tried earlier is not taken
        // for this one's.
        area->rFlags &= ~objflag::kContainerBit;
        int32_t answer = 0;
        try {
            answer = runRoutine(module, area, 0);
        } catch (...) {
            area->pFile = savedPFile;
            throw;
        }
        area->pFile = savedPFile;
        // Here 0 is the answer that accepts, unlike kDetectYes in the other tables; anything else
        // moves on to the next entry.
        if (answer == 0) return e;
    }
    return nullptr;
}

// Whether a table-5 entry applies to the current entry type.
bool shortEntryApplies(const WorkArea* area, const uint8_t* e) {
    const uint8_t mask = e[sig::short_entry::kTypeMask];
    if ((mask & area->subType) == 0) return false;
    // With this disk bit set, only a mask of exactly 1 will do: mask 3 fits type 1 otherwise, but
    // not then.
    return (area->disk & kDiskOnlyTypeOne) == 0 || mask == 1;
}

// The entry's kind is the number of bytes summed, whatever its size; the caller decides whether
// the sum counts.
bool shortSumCheck(CBaseWork* core, const uint8_t* e) {
    const sig::PrefixSums prefixes = prefixSums(core->data);
    return sig::sumMatches(workBytes(core->workArea), readU16(e + sig::kOffset1), e[sig::kKind],
                           readU32(e + sig::short_entry::kSum1), &prefixes);
}

// The byte part of a table-5 first check; kind 0 with a value is left to the
// caller. A value of 0 goes straight to the sum check.
bool shortByteCheck(CBaseWork* core, const uint8_t* e) {
    const uint8_t kind = e[sig::kKind];
    const uint16_t value = readU16(e + sig::kValue);
    // A value of 0 means there is none to compare, so even kinds 1 and 2, which otherwise stop at
    // the value, are decided by their sum.
    if (value == 0) return shortSumCheck(core, e);
    if (!sig::valueMatches(workBytes(core->workArea), kind, readU16(e + sig::kOffset1), value)) return false;
    return kind < 3 || shortSumCheck(core, e);
}

// Such an entry can be decided only by its routine or, for a false alarm, by the second sum after
// it. Callers test this before shortByteCheck, where valueMatches would pass kind 0 without
// reading a byte.
bool kindWithoutByteCheck(const uint8_t* e) {
    return e[sig::kKind] == 0 && readU16(e + sig::kValue) != 0;
}

const uint8_t* matchSuspicion(CBaseWork* core, BaseFile* base) {
    WorkArea* area = core->workArea;
    const uint8_t* entries = base->tables[5];
    if (entries == nullptr) return nullptr;
    for (int32_t i = 0; i < base->tableCounts[5]; ++i) {
        const uint8_t* e = entries + static_cast<size_t>(i) * sig::short_entry::kSize;
        // Table 5 holds two sorts of entry, told apart by the second length: 0 marks a suspicion,
        // tried here, and anything else a false alarm, left to falseAlarmCheck.
        if (e[sig::short_entry::kLength2] != 0 || !shortEntryApplies(area, e)) continue;
        if (CodeModule* module = moduleOf(base, 5, readU16(e + sig::short_entry::kModule))) {
            // The routine runs before any byte check, and an answer other than yes is not final:
            // the bytes can still make the entry match.
            if (runRoutine(module, area, 0) == kDetectYes) return e;
        }
        if (kindWithoutByteCheck(e)) continue;
        if (shortByteCheck(core, e)) return e;
    }
    return nullptr;
}

// Here the bytes come first and the routine after them, the reverse of matchSuspicion, and
// kDetectGoOn is needed to reach the second sum. Without a module the second sum decides alone.
bool isFalseAlarm(CBaseWork* core, BaseFile* base, const uint8_t* e) {
    CodeModule* module = moduleOf(base, 5, readU16(e + sig::short_entry::kModule));
    if (kindWithoutByteCheck(e)) {
        if (module == nullptr) return false;
    } else if (!shortByteCheck(core, e)) {
        return false;
    }
    if (module != nullptr) {
        const int32_t answer = runRoutine(module, core->workArea, 0);
        if (answer == kDetectYes) return true;
        if (answer != kDetectGoOn) return false;
    }
    return sig::sumMatches(workBytes(core->workArea), readU16(e + sig::short_entry::kOffset2),
                           e[sig::short_entry::kLength2], readU32(e + sig::short_entry::kSum2), nullptr);
}

BaseFile* baseAt(CBaseWork* core, int32_t index) {
    return static_cast<BaseFile*>(core->bases.getAt(index));
}

// The loaded base whose table holds the entry.
BaseFile* baseHolding(CBaseWork* core, int table, const uint8_t* entry, size_t entrySize) {
    // Finds the owner by address, so the entry must be a pointer into the table, not a copy. For
    // table 4 the size is that of a rest: three entries cover the bytes 0 to 86 from the table's
    // start.
    for (int32_t i = 0; i < core->bases.getSize(); ++i) {
        BaseFile* base = baseAt(core, i);
        const uint8_t* entries = base->tables[table];
        const int32_t count = base->tableCounts[table];
        if (entries != nullptr && count > 0 && entry >= entries &&
            entry < entries + static_cast<size_t>(count) * entrySize)
            return base;
    }
    return nullptr;
}

// After a cure that did not succeed: the host may ask for deletion.
int afterFailedCure(WorkArea* area, uint32_t flag) {
    area->rFlags |= flag;
    // The flag is set before the host is asked. Its answer kHostDeletes gives 2, which tells the
    // caller of a requested deletion; 0 means simply not cured.
    if (engineMessageCallback(engine_message::kCureFailedAsk, area->object) == kHostDeletes) {
        area->rFlags |= objflag::kDeleteRequested;
        return 2;
    }
    return 0;
}

bool ready(CBaseWork* core) {
    return core != nullptr && core->workArea != nullptr && core->data != nullptr;
}

}  // namespace

const uint8_t* matchTable(CBaseWork* core, int table) {
    if (!ready(core)) return nullptr;
    // Each run ranks its warnings afresh; a mark left from an earlier table would hold back the
    // names of lower kinds.
    core->data->highestWarning = 0;
    if (table == 4 && core->workArea->subType == kSubTypeNone) return nullptr;
    if (table != 3 && table != 4 && table != 6 && table != 7) return nullptr;
    for (int32_t i = 0; i < core->bases.getSize(); ++i) {
        BaseFile* base = baseAt(core, i);
        // Set before any entry is tried, so that it names the base in hand while its routines run.
        core->data->currentBase = base;
        const uint8_t* found = table == 4   ? matchFiles(core, base)
                               : table == 3 ? matchSectors(core, base)
                                            : matchContainers(core, base, table);
        if (found != nullptr) return found;
    }
    return nullptr;
}

int heuristicCheck(CBaseWork* core) {
    if (!ready(core)) return 0;
    WorkArea* area = core->workArea;
    for (int32_t i = 0; i < core->bases.getSize(); ++i) {
        BaseFile* base = baseAt(core, i);
        core->data->currentBase = base;
        const uint8_t* e = matchSuspicion(core, base);
        if (e == nullptr) continue;
        if (area->object != nullptr) area->object->suspicionName = nameAt(e + sig::short_entry::kName);
        area->rFlags |= objflag::kSuspicious;
        engineMessageCallback(engine_message::kHeuristic, area);
        // One suspicion is enough: the host is told once and later bases are not tried.
        return 1;
    }
    return 0;
}

int falseAlarmCheck(CBaseWork* core) {
    if (!ready(core)) return 0;
    WorkArea* area = core->workArea;
    for (int32_t i = 0; i < core->bases.getSize(); ++i) {
        BaseFile* base = baseAt(core, i);
        core->data->currentBase = base;
        const uint8_t* entries = base->tables[5];
        if (entries == nullptr) continue;
        for (int32_t j = 0; j < base->tableCounts[5]; ++j) {
            const uint8_t* e = entries + static_cast<size_t>(j) * sig::short_entry::kSize;
            if (e[sig::short_entry::kLength2] == 0 || !shortEntryApplies(area, e)) continue;
            if (isFalseAlarm(core, base, e)) {
                // Takes back both the suspicion and the partial match, so this check has to follow
                // the steps that set those flags.
                area->rFlags &= ~(objflag::kSuspicious | objflag::kWarning);
                return 1;
            }
        }
    }
    return 0;
}

int cureFileEntry(CBaseWork* core, const uint8_t* rest) {
    if (!ready(core) || rest == nullptr) return 0;
    WorkArea* area = core->workArea;
    const uint16_t moduleNumber = readU16(rest + sig::file::kModule);
    bool standard = moduleNumber == sig::kNoModule;
    if (!standard) {
        BaseFile* base = baseHolding(core, 4, rest, sig::file::kRestSize);
        CodeModule* module = base != nullptr ? moduleOf(base, 4, moduleNumber) : nullptr;
        // A named module that cannot be found fails the cure: the standard method is used only for
        // an entry without a module or when the routine asks for it.
        if (module == nullptr) return afterFailedCure(area, objflag::kCureFailed);
        const int32_t answer = runRoutine(module, area, 1);
        if (answer == kCureDone) {
            area->rFlags |= objflag::kCured;
            return 1;
        }
        if (answer == kCureImpossible) return afterFailedCure(area, objflag::kReportedNotCured);
        if (answer == kCureFailedAnswer) return afterFailedCure(area, objflag::kCureFailed);
        if (answer != kCureStandard) return afterFailedCure(area, objflag::kCureUnknown);
    }
    int32_t args[5];
    // The five words lie one after another behind the method byte: argument 2 is read at 19 + 4 =
    // 23 of the rest.
    for (int i = 0; i < 5; ++i) args[i] = readU16(rest + sig::file::kCureArgs + 2 * i);
    const int32_t answer = callEntry(core, kCureStdFile, int32_t(rest[sig::file::kCureMethod]), args[0], args[1],
                                     args[2], args[3], args[4]);
    if (answer == kCureDone) {
        area->rFlags |= objflag::kCured;
        return 1;
    }
    return afterFailedCure(area, answer == kCureImpossible ? objflag::kReportedNotCured : objflag::kCureFailed);
}

int cureSectorEntry(CBaseWork* core, const uint8_t* entry) {
    if (!ready(core) || entry == nullptr) return 0;
    WorkArea* area = core->workArea;
    // A deletion already requested skips the module's routine and goes straight to the standard
    // cure with method 2.
    bool deleteMethod = (area->rFlags & objflag::kDeleteRequested) != 0;
    if (!deleteMethod) {
        BaseFile* base = baseHolding(core, 3, entry, sig::sector::kSize);
        const uint16_t moduleNumber = readU16(entry + sig::sector::kModule);
        CodeModule* module =
            base != nullptr && moduleNumber != sig::kNoModule ? moduleOf(base, 3, moduleNumber) : nullptr;
        // Unlike a file entry, a sector entry whose module is not found goes on to the standard
        // cure.
        if (module != nullptr) {
            const int32_t answer = runRoutine(module, area, 1);
            if (answer == kCureDone) {
                area->rFlags |= objflag::kCured;
                return 1;
            }
            if (answer == kCureImpossible) {
                // The routine's refusal turns the cure into a deletion instead of ending it.
                deleteMethod = true;
            } else if (answer != kCureStandard) {
                area->rFlags |= answer == kCureFailedAnswer ? objflag::kCureFailed : objflag::kCureUnknown;
                return 0;
            }
        }
    }
    // The standard cure: the variant whose type mask (high 4 bits) fits.
    const uint8_t* variant = nullptr;
    // The high 4 bits are types and the low 4 the method: 0x13 fits type 16 and gives method 3.
    // When both variants fit, the first is taken.
    if ((entry[sig::sector::kCureA] & 0xF0 & area->subType) != 0) variant = entry + sig::sector::kCureA;
    else if ((entry[sig::sector::kCureB] & 0xF0 & area->subType) != 0) variant = entry + sig::sector::kCureB;
    // If no variant fits, the zeros are passed on: the standard routine is still called, with
    // method 0 or, for a deletion, 2.
    int32_t method = 0, word1 = 0, word2 = 0, byte = 0;
    if (variant != nullptr) {
        method = variant[0] & 0x0F;
        // Method 2 is carried out only once deletion has been settled on above; otherwise the
        // function leaves here with neither kCured nor kCureFailed set.
        if (method == 2 && !deleteMethod) return 0;
        word1 = readU16(variant + sig::sector::kCureWord1);
        word2 = readU16(variant + sig::sector::kCureWord2);
        byte = variant[sig::sector::kCureByte];
    }
    // Replaces only the method; the arguments of a variant that fitted are still passed along.
    if (deleteMethod) method = 2;
    if (callEntry(core, kCureStdSector, method, word1, word2, byte) == kCureDone) {
        area->rFlags |= objflag::kCured;
        return 1;
    }
    area->rFlags |= objflag::kCureFailed;
    return 0;
}

namespace match_support {

// Computes the tables that are both asked for and still pending. If the header and page A are
// pending and only the header is asked for, page A stays pending. The core comes from currentCore
// because the prepare callback carries nothing but an offset.
void computePendingPrefixes(uint8_t which) {
    CBaseWork* core = currentCore();
    if (core == nullptr || !ready(core)) return;
    const uint8_t due = core->prefixPending & which;
    if (due == 0) return;
    // Once its bit is cleared, a table is not computed again until a fill function copies its page
    // anew.
    core->prefixPending &= uint8_t(~due);
    if (due & kPrefixHeader) calcSumPrefixTable(core->prefixSource[0], core->data->prefixHeader);
    if (due & kPrefixPageA) calcSumPrefixTable(core->prefixSource[1], core->data->prefixPageA);
    if (due & kPrefixPageB) calcSumPrefixTable(core->prefixSource[2], core->data->prefixPageB);
}

void preparePrefixTable(size_t offset) {
    // Any offset other than 0 and 1024 counts as page B; lookup passes on only 0, 1024 and 2048.
    computePendingPrefixes(offset == 0 ? kPrefixHeader : offset == 1024 ? kPrefixPageA : kPrefixPageB);
}

}  // namespace match_support

void fillPrefixSums(CBaseWork* core) {
    if (!ready(core)) return;
    // The tables describe the pages as they are now; base code may change
    // the pages before a check reads a table, so their first bytes are kept
    // and each table is computed from them when a check first needs it.
    static_assert(sizeof core->prefixSource[0] == kPrefixBytes, "prefix source size");
    std::memcpy(core->prefixSource[0], core->workArea->header, kPrefixBytes);
    std::memcpy(core->prefixSource[1], core->workArea->pageA, kPrefixBytes);
    std::memcpy(core->prefixSource[2], core->workArea->pageB, kPrefixBytes);
    core->prefixPending = kPrefixHeader | kPrefixPageA | kPrefixPageB;
}

// For when page A alone has been replaced. The bit is added to those pending, so the header and
// page B keep their copies and whatever computation is still due.
void fillPrefixPageA(CBaseWork* core) {
    if (!ready(core)) return;
    std::memcpy(core->prefixSource[1], core->workArea->pageA, kPrefixBytes);
    core->prefixPending |= kPrefixPageA;
}

// Read at the start of each base's table 4, so a matching already under way finishes that base
// with the walk it began.
void useFileMatchIndex(bool on) {
    g_useFileMatchIndex = on;
}
