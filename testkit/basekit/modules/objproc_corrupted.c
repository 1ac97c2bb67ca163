/* A damaged file of the kit: a program ending in the damaged-file test
 * marker. The detection routine marks the object corrupted (result flag
 * 0x20) and reports no detection; there is nothing to cure. */
#include "lyrbase.h"

#define CORRUPTED_FLAG 0x20

int decode(void) {
    RFlags |= CORRUPTED_FLAG;
    return 0;
}

int cure(void) {
    return 12;
}
