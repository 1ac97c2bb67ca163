/* A test container of embedded objects with a cure routine of its own: the
 * file "EMBD", a 32-bit payload length and the payload, which is the one
 * embedded object. Extraction writes the payload into the object's file; the
 * cure empties the payload in place. Helper names carry the embx_ prefix:
 * the engine publishes static names too. */
#include "lyrbase.h"

#define EMBX_HEADER 8
#define EMBX_CHUNK 0x4000u

static int embx_is_header(const unsigned char* h) { return h[0] == 'E' && h[1] == 'M' && h[2] == 'B' && h[3] == 'D'; }

static unsigned embx_le32(const unsigned char* p) {
    return (unsigned)p[0] | ((unsigned)p[1] << 8) | ((unsigned)p[2] << 16) | ((unsigned)p[3] << 24);
}

int decode(void) {
    unsigned char h[EMBX_HEADER];
    unsigned char buffer[256];
    unsigned at = _P_Seek(Area_Owner, 0, 1), left, got;
    got = (unsigned)_P_Read(Area_Owner, h, EMBX_HEADER);
    if (P_N == 0) {
        _P_Seek(Area_Owner, (int)at, 0);
        return got == EMBX_HEADER && embx_is_header(h) ? 0 : 1;
    }
    if (got != EMBX_HEADER || !embx_is_header(h)) return 2;
    left = embx_le32(h + 4);
    Zip_Name[0] = 'o';
    Zip_Name[1] = 'b';
    Zip_Name[2] = 'j';
    Zip_Name[3] = 0;
    Zip_Name[4] = 0;
    while (left > 0) {
        unsigned part = left > sizeof buffer ? sizeof buffer : left;
        if ((unsigned)_P_Read(Area_Owner, buffer, (unsigned short)part) != part) return 3;
        if ((unsigned)_Write(Area_Owner, buffer, part) != part) return 1;
        left -= part;
    }
    return 0;
}

int cure(void) {
    static const unsigned char empty[EMBX_HEADER] = {'E', 'M', 'B', 'D', 0, 0, 0, 0};
    _Seek(Area_Owner, 0);
    if ((unsigned)_Write(Area_Owner, empty, EMBX_HEADER) != EMBX_HEADER || !_Ch_Size(Area_Owner, EMBX_HEADER)) return 12;
    return 3;
}
