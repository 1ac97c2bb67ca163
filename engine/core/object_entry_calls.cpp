/*
 * Reaches four entry points of the bases by index through callEntry, which builds the function
 * type from the arguments given, so these must fit the entry.
 */
#include "core/object_entry_calls.h"

#include "core/match_support.h"

using match_support::callEntry;

int32_t callIsProgram(CBaseWork* core) {
    WorkArea* area = core->workArea;
    return callEntry(core, kIsProgram, area, area->ext);
}

int32_t callGetFirstEntry(CBaseWork* core) {
    return callEntry(core, kGetFirstEntry);
}

int32_t callGetNextEntry(CBaseWork* core) {
    return callEntry(core, kGetNextEntry);
}

int32_t callGetArchOffs(CBaseWork* core) {
    return callEntry(core, kGetArchOffs);
}
