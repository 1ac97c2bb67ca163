/* A faulty test archiver: it recognises files starting "STUCK" and, while
 * extracting, answers "entry taken" on every call without writing anything
 * or moving on, so only the engine's own bound ends the extraction. */
#include "lyrbase.h"

int decode(void) {
    unsigned char h[5];
    unsigned at, got;
    if (P_N != 0) return 0;
    at = _P_Seek(Area_Owner, 0, 1);
    got = (unsigned)_P_Read(Area_Owner, h, sizeof h);
    _P_Seek(Area_Owner, (int)at, 0);
    return got == sizeof h && h[0] == 'S' && h[1] == 'T' && h[2] == 'U' && h[3] == 'C' && h[4] == 'K' ? 0 : 1;
}
