/* A file "virus" of the kit: a 64-byte test marker appended to a program.
 * The marker is its head (24 bytes), its body (32 bytes), the length of the
 * clean program (32-bit little-endian) and the trailer "LYR!". It is always
 * the file's last 64 bytes, which the entry routines put at the end of page A
 * in the file's tail entry.
 *
 * decode: 1 for a well-formed marker; 2 otherwise (the engine's own checks
 * then tell a damaged marker as a warning).
 * cure:   cuts the marker off when the file still ends in it and its
 *         recorded length is the rest of the file; 3 cured, 12 not curable. */
#include "lyrbase.h"

#define MARKER_SIZE 64
#define HEAD_SIZE 24
#define BODY_SIZE 32
#define LENGTH_AT 56
#define TRAILER_AT 60
#define PAGE 1024

static const char Marker_Head[HEAD_SIZE + 1] = "LYRKIT-TESTMARK-CURABLE:";
static const char Marker_Body[BODY_SIZE + 1] = "harmless appended test marker.\r\n";
static const char Marker_Trailer[5] = "LYR!";

static int sameBytes(const unsigned char* a, const char* b, unsigned int count) {
    unsigned int i;
    for (i = 0; i < count; ++i)
        if (a[i] != (unsigned char)b[i]) return 0;
    return 1;
}

static unsigned int readLong(const unsigned char* p) {
    return (unsigned int)p[0] | ((unsigned int)p[1] << 8) | ((unsigned int)p[2] << 16) | ((unsigned int)p[3] << 24);
}

static int wellFormed(const unsigned char* marker, unsigned int fileLength) {
    return fileLength >= MARKER_SIZE && sameBytes(marker, Marker_Head, HEAD_SIZE) &&
           sameBytes(marker + HEAD_SIZE, Marker_Body, BODY_SIZE) &&
           sameBytes(marker + TRAILER_AT, Marker_Trailer, 4) &&
           readLong(marker + LENGTH_AT) == fileLength - MARKER_SIZE;
}

int decode(void) {
    return wellFormed(Page_A + PAGE - MARKER_SIZE, File_Length) ? 1 : 2;
}

int cure(void) {
    unsigned char marker[MARKER_SIZE];
    unsigned int length = File_Length;
    if (length < MARKER_SIZE) return 12;
    if (_Seek(Area_Owner, length - MARKER_SIZE) != length - MARKER_SIZE) return 12;
    if (_Read(Area_Owner, marker, MARKER_SIZE) != MARKER_SIZE) return 12;
    if (!wellFormed(marker, length)) return 12;
    return _Ch_Size(Area_Owner, length - MARKER_SIZE) ? 3 : 12;
}
