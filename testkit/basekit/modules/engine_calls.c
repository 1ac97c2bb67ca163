/* Calls the engine's functions the way base code does, one scenario per
 * value of Calls_Mode (set by the test before the detection routine runs);
 * the answers land in Calls_Results. */
#include "lyrbase.h"

/* Values 1 to 7 each pick one scenario in decode; any other value, the initial 0 included, makes
   decode return 0 without calling the engine. */
int Calls_Mode = 0;
/* Nothing here clears the slots between runs, so those a scenario does not set keep their earlier
   values. */
int Calls_Results[8] = {0, 0, 0, 0, 0, 0, 0, 0};
unsigned char Calls_Buffer[1024] = {0};
const unsigned char* Calls_Image = 0;

static const char ten[] = "0123456789";
static const char three[] = "abc";

static void fill(unsigned char* to, unsigned char value, int count) {
    int i;
    for (i = 0; i < count; ++i) to[i] = value;
}

static int stateRecords(void) {
    /* The lengths leave out the strings' closing nulls. Three loads follow two saves, so the last
       asks for one record more than was saved here; targets 16 bytes apart keep the 10-byte record
       clear of the next. */
    Calls_Results[0] = _S_Save(Area_Owner, ten, 10);
    Calls_Results[1] = _S_Save(Area_Owner, three, 3);
    Calls_Results[2] = _S_Load(Area_Owner, Calls_Buffer);
    Calls_Results[3] = _S_Load(Area_Owner, Calls_Buffer + 16);
    Calls_Results[4] = _S_Load(Area_Owner, Calls_Buffer + 32);
    return 1;
}

static int seekNegative(void) {
    Calls_Results[0] = (int)_Seek(Area_Owner, 5);
    Calls_Results[1] = (int)_Seek(Area_Owner, 0xFFFFFFFFu);
    /* Moving by 0 from the current position only reports where the two seeks left it. */
    Calls_Results[2] = (int)_LSeek(Area_Owner, 0, 1);
    return 1;
}

static int failedSectorReads(void) {
    /* The known fill shows which bytes a read changed; each read has its own 512-byte half. */
    fill(Calls_Buffer, 0xAA, 1024);
    Calls_Results[0] = _Read_13(Area_Owner, 0x80, 2, 0, 1, Calls_Buffer);
    Calls_Results[1] = (int)RFlags;
    Calls_Results[2] = _Read_13(Area_Owner, 0x80, 1, 0, 1, Calls_Buffer + 512);
    Calls_Results[3] = (int)RFlags;
    return 1;
}

static int savePagesThrice(void) {
    Calls_Results[0] = SavePages(Area_Owner);
    Calls_Results[1] = SavePages(Area_Owner);
    Calls_Results[2] = SavePages(Area_Owner);
    return 1;
}

static int sectorImages(void) {
    Calls_Image = Get_Sector_Image(16);
    Calls_Results[0] = Calls_Image[510];
    Calls_Results[1] = Calls_Image[511];
    return 1;
}

static int printThenGoOn(void) {
    Calls_Results[0] = Printf("entry %d of %s", 3, "probe");
    Calls_Results[1] = _Rotate(Area_Owner, 1);
    Calls_Results[2] = 1; /* base code ran on to its end */
    return 77;
}

static int peekPoke(void) {
    /* By real-mode arithmetic this is 0xFFFF * 16 + 0x10 = 0x100000, the first byte past 1 MB. */
    Calls_Results[0] = (int)Peek(0xFFFF, 0x10);
    Calls_Results[1] = Poke(0x40, 0x17, 0x11223344u, 4);
    return 1;
}

int decode(void) {
    switch (Calls_Mode) {
    case 1: return stateRecords();
    case 2: return seekNegative();
    case 3: return failedSectorReads();
    case 4: return savePagesThrice();
    case 5: return sectorImages();
    case 6: return printThenGoOn();
    case 7: return peekPoke();
    default: return 0;
    }
}
