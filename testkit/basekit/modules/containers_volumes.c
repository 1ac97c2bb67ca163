/* The kit's multi-volume archives: each volume starts with a 24-byte header
 * ("LYRKITMV", version, volume number, volume count, the length of the next
 * volume's name, the payload's length and checksum), then the next volume's
 * name, then its part of the entry stream. Entries ("LYRE", name length,
 * data length, data checksum, name, data) may run on into the next volume,
 * which the engine opens (_NextVolume) from the name put in Full_Name: the
 * first volume's folder and the name the header gives.
 *
 * While the container table is matched (P_N 0) the routine only checks for
 * the first volume's header and leaves the P file alone. While extracting,
 * each call takes the entry at the P file's position; the header of the
 * volume in hand is read again each time, so no state outlives a call.
 * Answers: 0 an entry was taken, 1 the next volume cannot be had, 2 no entry
 * is left, 3 damaged. Helper names carry the mvolx_ prefix: the engine
 * publishes static names too. */
#include "lyrbase.h"

unsigned kit_crc32(unsigned crc, const unsigned char* data, unsigned length);

#define MVOLX_TAKEN 0
#define MVOLX_PARTIAL 1
#define MVOLX_END 2
#define MVOLX_DAMAGED 3

#define MVOLX_HEADER 24
#define MVOLX_ENTRY_HEADER 14
#define MVOLX_CHUNK 0x4000u
#define MVOLX_NAME_ROOM 510

struct mvolx_volume {
    unsigned number;
    unsigned count;
    unsigned payloadStart;
    unsigned payloadEnd;
    char next[256];
};

static unsigned mvolx_le16(const unsigned char* p) { return (unsigned)p[0] | ((unsigned)p[1] << 8); }
static unsigned mvolx_le32(const unsigned char* p) { return mvolx_le16(p) | (mvolx_le16(p + 2) << 16); }

static int mvolx_is_magic(const unsigned char* h) {
    static const char mvolx_magic[8] = {'L', 'Y', 'R', 'K', 'I', 'T', 'M', 'V'};
    int i;
    for (i = 0; i < 8; ++i)
        if (h[i] != (unsigned char)mvolx_magic[i]) return 0;
    return 1;
}

/* Reads the header of the volume in the P file; the P file is left at the
 * payload's start. 0 when it is no volume header. */
static int mvolx_read_volume(struct mvolx_volume* v) {
    unsigned char h[MVOLX_HEADER];
    unsigned nameLength, size, i;
    _P_Seek(Area_Owner, 0, 0);
    if ((unsigned)_P_Read(Area_Owner, h, MVOLX_HEADER) != MVOLX_HEADER || !mvolx_is_magic(h) ||
        mvolx_le16(h + 8) != 1)
        return 0;
    v->number = mvolx_le16(h + 10);
    v->count = mvolx_le16(h + 12);
    nameLength = mvolx_le16(h + 14);
    size = _P_Seek(Area_Owner, 0, 2);
    if (nameLength >= sizeof v->next || size < MVOLX_HEADER + nameLength) return 0;
    v->payloadStart = MVOLX_HEADER + nameLength;
    if (size - v->payloadStart != mvolx_le32(h + 16)) return 0;
    v->payloadEnd = size;
    _P_Seek(Area_Owner, MVOLX_HEADER, 0);
    if ((unsigned)_P_Read(Area_Owner, v->next, (unsigned short)nameLength) != nameLength) return 0;
    v->next[nameLength] = 0;
    for (i = 0; i < nameLength; ++i)
        if (v->next[i] == '/' || v->next[i] == '\\' || v->next[i] == 0) return 0;
    return 1;
}

/* Puts the first volume's folder and the next volume's name into Full_Name
 * and has the engine open it. */
static int mvolx_next_volume(struct mvolx_volume* v) {
    unsigned expected = v->number + 1, count = v->count, folder = 0, i, j;
    if (v->next[0] == 0 || v->number >= v->count) return MVOLX_DAMAGED;
    for (i = 0; Full_Name[i] != 0 && i < 511; ++i)
        if (Full_Name[i] == '/') folder = i + 1;
    for (j = 0; v->next[j] != 0; ++j) {
        if (folder + j >= 511) return MVOLX_DAMAGED;
        Full_Name[folder + j] = v->next[j];
    }
    Full_Name[folder + j] = 0;
    if (!_NextVolume(Area_Owner)) return MVOLX_PARTIAL;
    if (!mvolx_read_volume(v) || v->number != expected || v->count != count) return MVOLX_DAMAGED;
    return MVOLX_TAKEN;
}

/* Reads count bytes of the entry stream into to (or, with a null to,
 * through the object's file), moving on to further volumes as needed. */
static int mvolx_stream(struct mvolx_volume* v, unsigned char* to, unsigned count, unsigned* crc,
                        unsigned char* buffer) {
    while (count > 0) {
        unsigned at = _P_Seek(Area_Owner, 0, 1), part, got;
        if (at >= v->payloadEnd) {
            int answer = mvolx_next_volume(v);
            if (answer != MVOLX_TAKEN) return answer;
            continue;
        }
        part = v->payloadEnd - at;
        if (part > count) part = count;
        if (part > MVOLX_CHUNK) part = MVOLX_CHUNK;
        got = (unsigned)_P_Read(Area_Owner, to != 0 ? to : buffer, (unsigned short)part);
        if (got != part) return MVOLX_DAMAGED;
        if (to != 0) {
            to += part;
        } else {
            *crc = kit_crc32(*crc, buffer, part);
            if ((unsigned)_Write(Area_Owner, buffer, part) != part) return MVOLX_PARTIAL;
        }
        count -= part;
    }
    return MVOLX_TAKEN;
}

static int mvolx_recognise(void) {
    unsigned char h[MVOLX_HEADER];
    unsigned at = _P_Seek(Area_Owner, 0, 1);
    unsigned got = (unsigned)_P_Read(Area_Owner, h, MVOLX_HEADER);
    _P_Seek(Area_Owner, (int)at, 0);
    return got == MVOLX_HEADER && mvolx_is_magic(h) && mvolx_le16(h + 10) == 1 ? 0 : 1;
}

static int mvolx_next_entry(void) {
    struct mvolx_volume v;
    unsigned char h[MVOLX_ENTRY_HEADER];
    unsigned char* buffer;
    unsigned at = _P_Seek(Area_Owner, 0, 1), nameLength, dataLength, kept, crc = 0;
    unsigned char skipped[64];
    int answer, wanted;
    if (!mvolx_read_volume(&v)) return MVOLX_DAMAGED;
    _P_Seek(Area_Owner, (int)(at < v.payloadStart ? v.payloadStart : at), 0);
    if (_P_Seek(Area_Owner, 0, 1) >= v.payloadEnd && v.next[0] == 0) return MVOLX_END;

    answer = mvolx_stream(&v, h, MVOLX_ENTRY_HEADER, 0, 0);
    if (answer != MVOLX_TAKEN) return answer;
    if (h[0] != 'L' || h[1] != 'Y' || h[2] != 'R' || h[3] != 'E') return MVOLX_DAMAGED;
    nameLength = mvolx_le16(h + 4);
    dataLength = mvolx_le32(h + 6);
    if (nameLength == 0) return MVOLX_DAMAGED;
    kept = nameLength > MVOLX_NAME_ROOM ? MVOLX_NAME_ROOM : nameLength;
    answer = mvolx_stream(&v, (unsigned char*)Zip_Name, kept, 0, 0);
    while (answer == MVOLX_TAKEN && nameLength > kept) {
        unsigned part = nameLength - kept > sizeof skipped ? sizeof skipped : nameLength - kept;
        answer = mvolx_stream(&v, skipped, part, 0, 0);
        kept += part;
    }
    if (answer != MVOLX_TAKEN) return answer;
    kept = nameLength > MVOLX_NAME_ROOM ? MVOLX_NAME_ROOM : nameLength;
    Zip_Name[kept] = 0;
    Zip_Name[kept + 1] = 0;

    /* The data runs on across volumes either way; a skipped entry's bytes
     * are dropped afterwards. */
    wanted = _CheckExt(Area_Owner);
    buffer = (unsigned char*)New(MVOLX_CHUNK);
    if (buffer == 0) return MVOLX_PARTIAL;
    answer = mvolx_stream(&v, 0, dataLength, &crc, buffer);
    Delete(buffer);
    if (answer == MVOLX_TAKEN && crc != mvolx_le32(h + 10)) answer = MVOLX_DAMAGED;
    if (!wanted) _Ch_Size(Area_Owner, 0);
    return answer;
}

int decode(void) { return P_N == 0 ? mvolx_recognise() : mvolx_next_entry(); }
