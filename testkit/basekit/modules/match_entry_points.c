/* Standard entry points whose answers the test chooses through page E
 * (bytes 16 to 19) and whose last arguments it can read in Std_Args; the
 * first-entry routine yields to the host when Entry_Yields is set. */
#include "lyrbase.h"

int Std_Args[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int Entry_Yields = 0; /* set by a test: the first-entry routine yields to the host */

static void keep(int a, int b, int c, int d, int e, int f) {
    Std_Args[0] = a;
    Std_Args[1] = b;
    Std_Args[2] = c;
    Std_Args[3] = d;
    Std_Args[4] = e;
    Std_Args[5] = f;
}

int DoStdJump(void* code, int method, int a1, int a2, int a3) {
    keep((int)code, method, a1, a2, a3, 0);
    return Page_E[16];
}

int IsProgram(void* area, char* ext) {
    keep((int)area, (int)ext, 0, 0, 0, 0);
    return Page_E[17];
}

int CureStdFile(int method, int a1, int a2, int a3, int a4, int a5) {
    keep(method, a1, a2, a3, a4, a5);
    return Page_E[18];
}

int CureStdSector(int method, int word1, int word2, int byte) {
    keep(method, word1, word2, byte, 0, 0);
    return Page_E[19];
}

int GetFirstEntry(void) {
    if (Entry_Yields) _Rotate(Area_Owner, 1);
    return 0;
}
int GetNextEntry(void) { return 0; }
int GetArchOffs(void) { return 0; }
