// Matching of the bases' signature tables against the work area that the
// bases' entry routines have filled, the cure routines an entry selects, the
// heuristic and false-alarm checks, the whole-file search and the jump check.
//
// Every offset an entry carries comes from the bases: a check that would read
// outside the work area (or, in the whole-file search, outside the file's
// bytes in page C) fails, so such an entry never matches. Matching allocates
// nothing; only the whole-file index is built, once.
#ifndef LYR_CORE_SIGNATURE_MATCH_H
#define LYR_CORE_SIGNATURE_MATCH_H

#include <cstdint>

#include "core/object_flags.h"

struct CBaseWork;
struct EngineObject;

// Matches table 3, 4, 6 or 7 of every loaded base in load order (each
// becoming the current base) and returns the first entry found: for table 4
// its rest, for the others the entry; null when none matched. Clears the
// highest warning kind first.
const uint8_t* matchTable(CBaseWork* core, int table);

// Runs the cure an entry selects. cureFileEntry: 0 not cured, 1 cured, 2 to
// be deleted. cureSectorEntry: 0 not cured, 1 cured.
int cureFileEntry(CBaseWork* core, const uint8_t* rest);
int cureSectorEntry(CBaseWork* core, const uint8_t* entry);

// Suspicion entries of table 5: 1 when one matched (suspicion name, flag 4,
// message 528).
int heuristicCheck(CBaseWork* core);
// False-alarm entries of table 5: 1 when one matched (flags 4 and 8 cleared).
int falseAlarmCheck(CBaseWork* core);

// The index of the whole-file search: 1 when built, 0 without bases or
// memory. The core frees it (freeWholeFileIndex) with every load of bases.
int buildWholeFileIndex(CBaseWork* core);
// Searches the object's open file for file signatures at any position: 1
// when one was found.
int wholeFileSearch(CBaseWork* core, EngineObject* object);

// The jump check over the code bytes: the first nonzero answer of a table-1
// entry, or 0.
int jumpCheck(CBaseWork* core, void* code);

// Table 4 is matched through each base's first-check index (the default) or
// by trying every entry of the type's run list; both give the same results,
// which the tests compare.
void useFileMatchIndex(bool on);

// Fills the engine data block's prefix tables from the work area's header,
// page A and page B, as done for each entry before tables 3 and 4 match.
// Each table is computed when a check first reads it, from the pages as they
// were here.
void fillPrefixSums(CBaseWork* core);
// The same for page A alone, as for each sector-record entry.
void fillPrefixPageA(CBaseWork* core);

#endif
