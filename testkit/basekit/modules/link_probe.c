/* Exercises every way a module reaches the engine: calls into published
 * functions, a published data name, a common block the engine allocates, an
 * initialised static, read-only data and an exported data name. */
#include "lyrbase.h"

int Probe_Calls;                 /* common block: allocated by the engine */
int Probe_Version = 3;           /* exported as _Probe_Version */
static int runs = 0;             /* statics are always initialised */
static const char label[] = "probe";

static unsigned int mix(unsigned int sum) {
    return (sum ^ 0x5A5Au) + (unsigned int)Probe_Version;
}

int decode(void) {
    unsigned int sum = Check_Sum(Header, 8);
    runs = runs + 1;
    Probe_Calls += 2;
    Printf("%s sum=%08x runs=%d", label, sum, runs);
    return (int)mix(sum) + Probe_Calls + runs;
}

int cure(void) {
    Printf("cure %d", runs);
    return 100 + runs;
}
