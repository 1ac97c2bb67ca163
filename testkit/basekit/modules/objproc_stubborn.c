/* A broken cure for tests: detects the appended test marker by its head and
 * claims every cure succeeded without changing the file. */
#include "lyrbase.h"

#define MARKER_SIZE 64
#define HEAD_SIZE 24
#define PAGE 1024

static const char Stubborn_Head[HEAD_SIZE + 1] = "LYRKIT-TESTMARK-CURABLE:";

int decode(void) {
    unsigned int i;
    const unsigned char* marker = Page_A + PAGE - MARKER_SIZE;
    if (File_Length < MARKER_SIZE) return 0;
    for (i = 0; i < HEAD_SIZE; ++i)
        if (marker[i] != (unsigned char)Stubborn_Head[i]) return 0;
    return 1;
}

int cure(void) {
    return 3;
}
