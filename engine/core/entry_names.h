// Whether an archive entry's name passes the core's exclusion and inclusion
// masks, for the current object's options. Shared by object processing and the
// functions offered to base code.
#ifndef LYR_CORE_ENTRY_NAMES_H
#define LYR_CORE_ENTRY_NAMES_H

struct CBaseWork;

int entryNameAllowed(CBaseWork* core, const char* name);

#endif
