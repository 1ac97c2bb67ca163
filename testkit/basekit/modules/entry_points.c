/* The standard entry points a base set must supply, as plain stand-ins: no
 * entries, nothing to cure. Also the password hook and buffer that bases
 * may define. */
#include "lyrbase.h"

void* PswRegister = 0;  /* the engine stores its password function here */
char Psw[64] = {0};

int Entry_Calls = 0;

int DoStdJump(void) { return 0; }
int IsProgram(void) { return 1; }
int GetFirstEntry(void) {
    Entry_Calls = Entry_Calls + 1;
    Sub_Type = 1;
    return 1;
}
int GetNextEntry(void) { return 0; }
int CureStdFile(void) { return 0; }
int CureStdSector(void) { return 0; }
int GetArchOffs(void) { return 0; }
