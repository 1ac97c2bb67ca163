// Interface ids, the library's heap, and the process-wide flags that signal
// handlers set.
#include "rpc.h"

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "log/crc32.h"

namespace {
// Written by the stop handler while other code may be reading them, hence volatile sig_atomic_t.
volatile sig_atomic_t g_critical = 0;
volatile sig_atomic_t g_stop = 0;
uint32_t g_maxPayload = RPC_DEFAULT_MAX_PAYLOAD;
time_t (*g_clock)() = nullptr;
}  // namespace

time_t RPC_Now() { return g_clock ? g_clock() : time(nullptr); }
void RPC_SetClockForTests(time_t (*clock)()) { g_clock = clock; }

uint32_t RPC_NameId(const char* name) {
    const uint32_t* table = lyr::crc32Table();
    uint32_t crc = 0;
    // The register starts at 0 and is not inverted at the end, unlike the usual CRC-32, so one
    // character c gives table[c]. A null name gives 0.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); p && *p; ++p)
        crc = table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Refuses while the critical flag is set, as malloc is not async-signal-safe; callers see it as a
// lack of memory.
void* RPC_Alloc(size_t size) { return g_critical ? nullptr : std::malloc(size); }

void* RPC_Realloc(void* pointer, size_t size) { return g_critical ? nullptr : std::realloc(pointer, size); }

void RPC_Free(void* pointer) {
    // Inside a critical section the block stays allocated.
    if (!g_critical) std::free(pointer);
}

void RPC_EnterCritical() { g_critical = 1; }
void RPC_LeaveCritical() { g_critical = 0; }
int RPC_InCritical() { return g_critical; }

void RPC_RequestStop() { g_stop = 1; }
int RPC_StopRequested() { return g_stop; }
void RPC_ClearFlags() {
    g_stop = 0;
    g_critical = 0;
}

void RPC_SetMaxPayload(uint32_t bytes) { g_maxPayload = bytes; }
uint32_t RPC_MaxPayload() { return g_maxPayload; }

int RPC_StopSignal() { return SIGRTMIN + 3; }
int RPC_CancelSignal() { return SIGRTMIN + 4; }

void RPC_BlockSignals(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, RPC_StopSignal());
    sigaddset(&set, RPC_CancelSignal());
    // Calls do not nest: a single unblock undoes any number of earlier blocks.
    sigprocmask(how == 0 ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void RPC_OnStopSignal(int) {
    RPC_EnterCritical();
    RPC_RequestStop();
    RPC_LeaveCritical();
}
