/* A module that reaches another module's export and the engine's data names
 * only through its data: a table of addresses filled in by relocations. */
#include "lyrbase.h"

extern int Probe_Version; /* exported by link_probe */

static int local_value = 42;

void* Table_Entries[4] = {Header, Page_A, &local_value, &Probe_Version};

int jmp(void) {
    return *(int*)Table_Entries[2] + *(int*)Table_Entries[3];
}
