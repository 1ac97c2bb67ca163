/* A slow file of the kit: a program ending in the slow test marker, whose
 * last four bytes are a number of rounds. The detection routine spends
 * those rounds, each a short busy loop and a yield to the host, and ends
 * without a detection; a cancelled scan ends it at the next round. */
#include "lyrbase.h"

#define PAGE 1024
#define SPIN 2000

static unsigned int slow_readLong(const unsigned char* p) {
    return (unsigned int)p[0] | ((unsigned int)p[1] << 8) | ((unsigned int)p[2] << 16) | ((unsigned int)p[3] << 24);
}

static void slow_spin(void) {
    volatile unsigned int i;
    for (i = 0; i < SPIN; ++i) {
    }
}

int decode(void) {
    unsigned int rounds = slow_readLong(Page_A + PAGE - 4);
    unsigned int round;
    for (round = 0; round < rounds; ++round) {
        if (_Rotate(Area_Owner, 1)) return 0;
        slow_spin();
    }
    return 0;
}

int cure(void) {
    return 12;
}
