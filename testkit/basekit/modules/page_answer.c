/* A module whose answers the test chooses through the work area: the
 * detection routine answers the first byte of page E, the cure routine the
 * second; each call counts itself in the third. */
#include "lyrbase.h"

int decode(void) {
    Page_E[2] = (unsigned char)(Page_E[2] + 1);
    return Page_E[0];
}

int cure(void) {
    Page_E[2] = (unsigned char)(Page_E[2] + 1);
    return Page_E[1];
}
