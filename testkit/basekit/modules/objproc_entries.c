/* The standard entry points of the kit's object-processing bases: how a
 * file, a master boot record or a boot record is divided into entries, what
 * counts as a program, the standard file and sector cures, the archive
 * offset and the standard jump check.
 *
 * Entries of a file: its first 1 KB in page A (type 1), then its last 1 KB
 * in page A, ending at the page's end (type 2), so that bytes appended to a
 * file lie at a fixed place. Entries of a disk: the master boot record
 * (type 0x40) or the boot record (type 0x80) in page A. */
#include "lyrbase.h"

#define FILE_START 0x01
#define FILE_TAIL 0x02
#define MASTER_BOOT 0x40
#define BOOT_RECORD 0x80

#define KIND_MASTER_BOOT 17
#define KIND_BOOT 18
#define KIND_MEMORY 32

#define SECTOR 512
#define PAGE 1024
#define PARTITION_TABLE 446
#define DISK_SIGNATURE 440
#define PARTITION_TABLE_END 510
#define BPB_START 3
#define BPB_END 62

#define CURED 3

/* The bases' password buffer: a text left here after an entry is reported
 * to the host and emptied by the engine. */
char Psw[64] = {0};

static int Next_Entry = 0;
/* Absolute sector of the boot-record entry in page A. */
static unsigned int Entry_Sector = 0;

/* Byte loops through volatile pointers: the compiler must not turn them into
 * calls of a C library the engine does not offer. */
static void fill(unsigned char* to, unsigned int count, unsigned char value) {
    volatile unsigned char* p = to;
    while (count-- != 0) *p++ = value;
}

static void copy(unsigned char* to, const unsigned char* from, unsigned int count) {
    volatile unsigned char* p = to;
    while (count-- != 0) *p++ = *from++;
}

static int lower(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static int sameText(const char* a, const char* b) {
    while (*a != 0 && *b != 0 && lower((unsigned char)*a) == lower((unsigned char)*b)) {
        ++a;
        ++b;
    }
    return *a == 0 && *b == 0;
}

static unsigned int readWord(const unsigned char* p) {
    return (unsigned int)p[0] | ((unsigned int)p[1] << 8);
}

static unsigned int readLong(const unsigned char* p) {
    return readWord(p) | (readWord(p + 2) << 16);
}

/* 1: a program by its header or extension; 2: it may be one (begins with a
 * jump); 0: no program. */
int IsProgram(void* area, const char* ext) {
    (void)area;
    if ((Header[0] == 'M' && Header[1] == 'Z') || (Header[0] == 'Z' && Header[1] == 'M')) return 1;
    if (ext != 0 && (sameText(ext, ".com") || sameText(ext, ".exe") || sameText(ext, ".sys") ||
                     sameText(ext, ".bin")))
        return 1;
    if (Header[0] == 0xE9 || Header[0] == 0xEB) return 2;
    return 0;
}

/* The boot record of the disk: the first sector of the active partition, or
 * the disk's first sector when no partition is active (a floppy disk). */
static unsigned int bootRecordSector(void) {
    unsigned char* table = Page_E;
    unsigned int i;
    fill(table, SECTOR, 0);
    _Read_25(Area_Owner, Drive, 0, 1, table);
    if (table[510] != 0x55 || table[511] != 0xAA) return 0;
    for (i = 0; i < 4; ++i) {
        const unsigned char* entry = table + PARTITION_TABLE + 16 * i;
        if (entry[0] == 0x80) return readLong(entry + 8);
    }
    return 0;
}

static int sectorEntry(void) {
    if (Next_Entry != 0) return 0;
    Next_Entry = 1;
    fill(Page_A, PAGE, 0);
    if (Object_Type == KIND_MASTER_BOOT) {
        Entry_Sector = 0;
        _Read_13(Area_Owner, Drive, 1, 0, 1, Page_A);
        Sub_Type = MASTER_BOOT;
    } else {
        Entry_Sector = bootRecordSector();
        _Read_25(Area_Owner, Drive, Entry_Sector, 1, Page_A);
        Sub_Type = BOOT_RECORD;
    }
    return 1;
}

static int fileEntry(void) {
    unsigned int count = File_Length < PAGE ? File_Length : PAGE;
    fill(Page_A, PAGE, 0);
    if (Next_Entry == 0) {
        _Seek(Area_Owner, 0);
        _Read(Area_Owner, Page_A, count);
        Sub_Type = FILE_START;
    } else if (Next_Entry == 1) {
        _Seek(Area_Owner, File_Length - count);
        _Read(Area_Owner, Page_A + PAGE - count, count);
        Sub_Type = FILE_TAIL;
    } else {
        return 0;
    }
    ++Next_Entry;
    return 1;
}

static int loadEntry(void) {
    if (Object_Type == KIND_MASTER_BOOT || Object_Type == KIND_BOOT) return sectorEntry();
    if (Object_Type == KIND_MEMORY) return 0;
    return fileEntry();
}

int GetFirstEntry(void) {
    Next_Entry = 0;
    return loadEntry();
}

int GetNextEntry(void) {
    return loadEntry();
}

/* Standard file cures:
 *   3  remove `a1 + a2 * 65536` bytes appended to the file;
 *   4  put back the first a1 bytes (at most 1 KB), which the infection keeps
 *      a2 bytes before the file's end, and remove those a2 bytes. */
int CureStdFile(int method, int a1, int a2, int a3, int a4, int a5) {
    unsigned int length = File_Length;
    (void)a3;
    (void)a4;
    (void)a5;
    if (method == 3) {
        unsigned int appended = (unsigned int)(a1 & 0xFFFF) + ((unsigned int)(a2 & 0xFFFF) << 16);
        if (appended == 0 || appended >= length) return 0;
        return _Ch_Size(Area_Owner, length - appended) ? CURED : 0;
    }
    if (method == 4) {
        unsigned int saved = (unsigned int)(a1 & 0xFFFF);
        unsigned int tail = (unsigned int)(a2 & 0xFFFF);
        if (saved == 0 || saved > PAGE || tail < saved || tail >= length) return 0;
        _Seek(Area_Owner, length - tail);
        if ((unsigned int)_Read(Area_Owner, Page_E, saved) != saved) return 0;
        _Seek(Area_Owner, 0);
        if ((unsigned int)_Write(Area_Owner, Page_E, saved) != saved) return 0;
        return _Ch_Size(Area_Owner, length - tail) ? CURED : 0;
    }
    return 0;
}

static int writeEntrySector(const unsigned char* sector) {
    if (Object_Type == KIND_MASTER_BOOT) return _Write_13(Area_Owner, Drive, 1, 0, 1, sector);
    return _Write_26(Area_Owner, Drive, Entry_Sector, 1, sector);
}

/* The engine's master boot record with the disk's own signature and
 * partition table. */
static int cleanMasterBoot(void) {
    unsigned char* sector = Page_E;
    copy(sector, Get_Sector_Image(16), SECTOR);
    copy(sector + DISK_SIGNATURE, Page_A + DISK_SIGNATURE, PARTITION_TABLE_END - DISK_SIGNATURE);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return writeEntrySector(sector);
}

/* The engine's boot sector with the disk's own BIOS parameter block. */
static int cleanBootRecord(void) {
    unsigned char* sector = Page_E;
    copy(sector, Get_Sector_Image(0), SECTOR);
    copy(sector + BPB_START, Page_A + BPB_START, BPB_END - BPB_START);
    return writeEntrySector(sector);
}

/* Standard sector cures:
 *   2  (deletion) and 3: a clean record of the entry's kind;
 *   4  a clean boot sector;
 *   5  the original record, which the infection keeps at the BIOS address
 *      (word1, head byte), back in place. */
int CureStdSector(int method, int word1, int word2, int byte) {
    (void)word2;
    if (method == 2) method = Sub_Type == MASTER_BOOT ? 3 : 4;
    if (method == 3) return (Sub_Type == MASTER_BOOT ? cleanMasterBoot() : cleanBootRecord()) ? CURED : 0;
    if (method == 4) return cleanBootRecord() ? CURED : 0;
    if (method == 5) {
        unsigned char* sector = Page_E;
        if (!_Read_13(Area_Owner, Drive, (unsigned short)word1, (unsigned char)byte, 1, sector)) return 0;
        if (sector[510] != 0x55 || sector[511] != 0xAA) return 0;
        return writeEntrySector(sector) ? CURED : 0;
    }
    return 0;
}

/* Where a zip archive starts inside the file's first 1 KB, or 0. */
int GetArchOffs(void) {
    unsigned int i;
    if (Sub_Type != FILE_START) return 0;
    for (i = 1; i + 4 <= PAGE && i + 4 <= File_Length; ++i)
        if (Page_A[i] == 'P' && Page_A[i + 1] == 'K' && Page_A[i + 2] == 3 && Page_A[i + 3] == 4) return (int)i;
    return 0;
}

/* Standard jump check, method 1: the code begins with a near or short jump;
 * the answer is one more than its target, for code at offset a1. */
int DoStdJump(const unsigned char* code, int method, int a1, int a2, int a3) {
    (void)a2;
    (void)a3;
    if (method != 1 || code == 0) return 0;
    if (code[0] == 0xE9) return ((a1 + 3 + (short)readWord(code + 1)) & 0xFFFF) + 1;
    if (code[0] == 0xEB) return ((a1 + 2 + (signed char)code[1]) & 0xFFFF) + 1;
    return 0;
}
