// Calls of the entry points the bases supply, made from object processing.
// Each runs under the base-code boundary, so an exception of the host's sink
// raised inside base code comes out here, not through base frames.
#ifndef LYR_CORE_OBJECT_ENTRY_CALLS_H
#define LYR_CORE_OBJECT_ENTRY_CALLS_H

#include <cstdint>

struct CBaseWork;

int32_t callIsProgram(CBaseWork* core);
int32_t callGetFirstEntry(CBaseWork* core);
int32_t callGetNextEntry(CBaseWork* core);
int32_t callGetArchOffs(CBaseWork* core);

#endif
