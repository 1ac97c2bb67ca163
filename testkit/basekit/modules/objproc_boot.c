/* A boot-sector "virus" of the kit: a test marker text in the code of a
 * master boot record or boot record (the record is in page A).
 *
 * decode: 1 when the record's code holds the marker, else 0.
 * cure:   4, the engine's standard sector cure (a clean record of the same
 *         kind that keeps the disk's partition table or parameter block). */
#include "lyrbase.h"

#define CODE_SIZE 440

static const char Boot_Marker[] = "LYRKIT-TESTMARK-BOOT:harmless boot record test marker.";

static int markerAt(const unsigned char* at, unsigned int room) {
    unsigned int i;
    for (i = 0; Boot_Marker[i] != 0; ++i)
        if (i >= room || at[i] != (unsigned char)Boot_Marker[i]) return 0;
    return 1;
}

int decode(void) {
    unsigned int i;
    for (i = 0; i < CODE_SIZE; ++i)
        if (Page_A[i] == (unsigned char)Boot_Marker[0] && markerAt(Page_A + i, CODE_SIZE - i)) return 1;
    return 0;
}

int cure(void) {
    return 4;
}
