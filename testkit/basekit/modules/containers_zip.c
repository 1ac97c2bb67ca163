/* The kit's archiver: PKZIP archives with stored and deflated entries.
 *
 * The engine calls the detection routine twice over: while matching the
 * container table (P_N 0) it only says whether a local header stands at the
 * current position of the P file, and leaves that position alone; while
 * extracting (P_N 1) each call takes the local header at the current
 * position, writes that entry's content into the object's file and leaves
 * the P file at the next header. Keeping the walk in the file position means
 * an archive inside an entry, handled by this same module in between, cannot
 * disturb it.
 *
 * Answers while extracting: 0 an entry was taken (possibly marked not
 * extractable with result flag 0x800), 1 the archive cannot be walked any
 * further, 2 no entry is left, 3 the archive is damaged. Every helper name
 * carries the zipx_ prefix: the engine publishes static names too. */
#include "lyrbase.h"
#include "../inflate/kit_inflate.h"

unsigned kit_crc32(unsigned crc, const unsigned char* data, unsigned length);

#define ZIPX_TAKEN 0
#define ZIPX_PARTIAL 1
#define ZIPX_END 2
#define ZIPX_DAMAGED 3

#define ZIPX_LOCAL_SIG 0x04034B50u
#define ZIPX_CENTRAL_SIG 0x02014B50u
#define ZIPX_END_SIG 0x06054B50u
#define ZIPX_DESCRIPTOR_SIG 0x08074B50u
#define ZIPX_LOCAL_SIZE 30
#define ZIPX_NOT_EXTRACTABLE 0x800u
/* Larger entries are announced but not taken out. */
#define ZIPX_MAX_ENTRY (64u << 20)
#define ZIPX_CHUNK 0x8000u
#define ZIPX_NAME_ROOM 510
/* General purpose flag bits the format keeps reserved: 7 to 10, 12, 14, 15. */
#define ZIPX_RESERVED_FLAGS 0xD780u
/* "Version needed to extract" of the newest edition of the format (6.3). */
#define ZIPX_NEWEST_VERSION 63u
#define ZIPX_ZIP64_SIZE 0xFFFFFFFFu

static unsigned zipx_le16(const unsigned char* p) { return (unsigned)p[0] | ((unsigned)p[1] << 8); }
static unsigned zipx_le32(const unsigned char* p) { return zipx_le16(p) | (zipx_le16(p + 2) << 16); }

static unsigned zipx_position(void) { return _P_Seek(Area_Owner, 0, 1); }

/* Reads exactly count bytes from the P file; 0 on a short read. */
static int zipx_read(unsigned char* to, unsigned count) {
    while (count > 0) {
        unsigned part = count > ZIPX_CHUNK ? ZIPX_CHUNK : count;
        unsigned got = (unsigned)_P_Read(Area_Owner, to, (unsigned short)part);
        if (got != part) return 0;
        to += part;
        count -= part;
    }
    return 1;
}

/* Moves past count bytes; 0 when that lies beyond the archive's end. */
static int zipx_skip(unsigned count) {
    unsigned at = zipx_position();
    unsigned end = _P_Seek(Area_Owner, 0, 2);
    if (at > end || end - at < count) {
        _P_Seek(Area_Owner, (int)end, 0);
        return 0;
    }
    _P_Seek(Area_Owner, (int)(at + count), 0);
    return 1;
}

static int zipx_stored(unsigned size, unsigned expectedCrc) {
    unsigned crc = 0, left = size;
    unsigned char* buffer = (unsigned char*)New(ZIPX_CHUNK);
    if (buffer == 0) return ZIPX_PARTIAL;
    while (left > 0) {
        unsigned part = left > ZIPX_CHUNK ? ZIPX_CHUNK : left;
        unsigned got = (unsigned)_P_Read(Area_Owner, buffer, (unsigned short)part);
        if (got > 0) {
            crc = kit_crc32(crc, buffer, got);
            if ((unsigned)_Write(Area_Owner, buffer, got) != got) {
                Delete(buffer);
                return ZIPX_PARTIAL;
            }
        }
        if (got != part) {
            Delete(buffer);
            return ZIPX_DAMAGED;
        }
        left -= part;
    }
    Delete(buffer);
    return crc == expectedCrc ? ZIPX_TAKEN : ZIPX_DAMAGED;
}

/* A deflated entry streams from the P file through the decoder into the
 * object's file, a window at a time: memory stays the same whatever the
 * entry's size. */
struct zipx_flow {
    unsigned left; /* packed bytes not yet read */
    unsigned crc;  /* of the bytes written so far */
    int write_failed;
};

static int zipx_take(void* context, unsigned char* buf, unsigned cap) {
    struct zipx_flow* flow = (struct zipx_flow*)context;
    unsigned part = flow->left < cap ? flow->left : cap, got;
    if (part > ZIPX_CHUNK) part = ZIPX_CHUNK;
    if (part == 0) return 0;
    got = (unsigned)_P_Read(Area_Owner, buf, (unsigned short)part);
    if (got > part) got = 0;
    flow->left -= got;
    return (int)got; /* 0 at the archive's end: the stream is cut */
}

static int zipx_put(void* context, const unsigned char* data, unsigned len) {
    struct zipx_flow* flow = (struct zipx_flow*)context;
    flow->crc = kit_crc32(flow->crc, data, len);
    if ((unsigned)_Write(Area_Owner, data, len) != len) {
        flow->write_failed = 1;
        return 1;
    }
    return 0;
}

/* The engine's file cache keeps its pages 16-byte aligned; copies between
 * them and a buffer at the same offset from a 16-byte boundary take the
 * copying routine's fast path, which matters under emulation. */
#define ZIPX_ALIGN 16u

static unsigned char* zipx_aligned(unsigned char* p, unsigned offset) {
    return p + ((offset - (unsigned)p) & (ZIPX_ALIGN - 1));
}

static int zipx_deflated(unsigned packedSize, unsigned size, unsigned expectedCrc) {
    struct zipx_flow flow;
    struct kit_inflate_io io;
    unsigned used = 0, made = 0;
    const unsigned start = _LSeek(Area_Owner, 0, 1);
    unsigned char* room = (unsigned char*)New((int)(KIT_INFLATE_WINDOW + ZIPX_CHUNK + 2 * ZIPX_ALIGN));
    int rc;
    if (room == 0) return ZIPX_PARTIAL;
    flow.left = packedSize;
    flow.crc = 0;
    flow.write_failed = 0;
    io.context = &flow;
    io.read = zipx_take;
    io.write = zipx_put;
    /* The window is written out in whole windows from its start, to where
     * the entry started in the object's file and on; the packed data is
     * read in whole chunks from where it starts in the P file. */
    io.window = zipx_aligned(room, start);
    io.in_buf = zipx_aligned(io.window + KIT_INFLATE_WINDOW, zipx_position());
    io.in_cap = ZIPX_CHUNK;
    io.max_out = size;
    rc = kit_inflate_stream(&io, &used, &made);
    Delete(room);
    if (flow.write_failed) return ZIPX_PARTIAL;
    /* The whole packed size must be there, as when it was read at once. */
    if (rc == KIT_INFLATE_OK && made == size && flow.crc == expectedCrc && zipx_skip(flow.left)) return ZIPX_TAKEN;
    /* A damaged entry leaves nothing behind. */
    if (!_Ch_Size(Area_Owner, start)) return ZIPX_PARTIAL;
    return ZIPX_DAMAGED;
}

/* Methods the format names: stored, the old ones, deflate and deflate64,
 * TERSE, bzip2, LZMA, CMPSC, LZ77, zstd, MP3, XZ, JPEG, WavPack, PPMd and
 * AES. Only stored and deflated entries are taken out; the others are
 * real entries the archiver cannot open. */
static int zipx_known_method(unsigned method) {
    return method <= 10 || method == 12 || method == 14 || method == 16 || (method >= 18 && method <= 20) ||
           (method >= 93 && method <= 99);
}

/* Whether the local header at the given offset of an archive ending at end
 * passes the format's checks: no reserved flag bit, a version and a method
 * the format has, a name, and the name, the extra field and (when the header
 * gives its size) the packed data inside the archive. The bytes "PK\3\4"
 * met by chance in another file fail them: they are no entry, neither one
 * to take out nor one to report as not extractable. */
static int zipx_sound_header(const unsigned char* header, unsigned at, unsigned end) {
    unsigned flags = zipx_le16(header + 6);
    unsigned method = zipx_le16(header + 8);
    unsigned packedSize = zipx_le32(header + 18);
    unsigned size = zipx_le32(header + 22);
    unsigned nameLength = zipx_le16(header + 26);
    unsigned extraLength = zipx_le16(header + 28);
    unsigned room;
    if (zipx_le32(header) != ZIPX_LOCAL_SIG || (flags & ZIPX_RESERVED_FLAGS) != 0) return 0;
    if (header[4] > ZIPX_NEWEST_VERSION || !zipx_known_method(method) || nameLength == 0) return 0;
    if (at > end || end - at < ZIPX_LOCAL_SIZE) return 0;
    room = end - at - ZIPX_LOCAL_SIZE;
    if (nameLength + extraLength > room) return 0;
    room -= nameLength + extraLength;
    /* Sizes of all ones stand for those of a Zip64 extra field. */
    if ((flags & 8) == 0 && packedSize != ZIPX_ZIP64_SIZE && packedSize > room) return 0;
    /* A stored entry, not encrypted, holds its bytes as they are. */
    return method != 0 || (flags & 9) != 0 || packedSize == size || size == ZIPX_ZIP64_SIZE;
}

static unsigned zipx_end(void) {
    unsigned at = zipx_position();
    unsigned end = _P_Seek(Area_Owner, 0, 2);
    _P_Seek(Area_Owner, (int)at, 0);
    return end;
}

static int zipx_recognise(void) {
    unsigned char header[ZIPX_LOCAL_SIZE];
    unsigned at = zipx_position();
    unsigned end = zipx_end();
    unsigned got = (unsigned)_P_Read(Area_Owner, header, ZIPX_LOCAL_SIZE);
    _P_Seek(Area_Owner, (int)at, 0);
    return got == ZIPX_LOCAL_SIZE && zipx_sound_header(header, at, end) ? 0 : 1;
}

/* After an entry whose sizes the local header does give, a data descriptor
 * (with or without its signature) may still follow the data. */
static int zipx_after_entry(unsigned flags, int answer) {
    unsigned char mark[4];
    unsigned at;
    if (answer != ZIPX_TAKEN || (flags & 8) == 0) return answer;
    at = zipx_position();
    if ((unsigned)_P_Read(Area_Owner, mark, 4) != 4) return ZIPX_DAMAGED;
    _P_Seek(Area_Owner, (int)at, 0);
    return zipx_skip(zipx_le32(mark) == ZIPX_DESCRIPTOR_SIG ? 16 : 12) ? ZIPX_TAKEN : ZIPX_DAMAGED;
}

static int zipx_next_entry(void) {
    unsigned char header[ZIPX_LOCAL_SIZE];
    unsigned at = zipx_position();
    unsigned end = zipx_end();
    unsigned got = (unsigned)_P_Read(Area_Owner, header, ZIPX_LOCAL_SIZE);
    unsigned flags, method, crc, packedSize, size, nameLength, extraLength, kept;
    if (got >= 4 && (zipx_le32(header) == ZIPX_CENTRAL_SIG || zipx_le32(header) == ZIPX_END_SIG)) return ZIPX_END;
    if (got != ZIPX_LOCAL_SIZE || !zipx_sound_header(header, at, end)) return ZIPX_DAMAGED;

    flags = zipx_le16(header + 6);
    method = zipx_le16(header + 8);
    crc = zipx_le32(header + 14);
    packedSize = zipx_le32(header + 18);
    size = zipx_le32(header + 22);
    nameLength = zipx_le16(header + 26);
    extraLength = zipx_le16(header + 28);

    kept = nameLength > ZIPX_NAME_ROOM ? ZIPX_NAME_ROOM : nameLength;
    if (!zipx_read((unsigned char*)Zip_Name, kept)) return ZIPX_DAMAGED;
    Zip_Name[kept] = 0;
    Zip_Name[kept + 1] = 0; /* character set: the system's own */
    if (!zipx_skip(nameLength - kept) || !zipx_skip(extraLength)) return ZIPX_DAMAGED;

    /* Sizes that only a trailing data descriptor gives cannot be walked. */
    if ((flags & 8) != 0 && packedSize == 0) return ZIPX_PARTIAL;
    if ((flags & 1) != 0 || (method != 0 && method != 8) || packedSize > ZIPX_MAX_ENTRY || size > ZIPX_MAX_ENTRY ||
        (method == 0 && packedSize != size)) {
        RFlags |= ZIPX_NOT_EXTRACTABLE;
        return zipx_after_entry(flags, zipx_skip(packedSize) ? ZIPX_TAKEN : ZIPX_DAMAGED);
    }
    if (!_CheckExt(Area_Owner)) return zipx_after_entry(flags, zipx_skip(packedSize) ? ZIPX_TAKEN : ZIPX_DAMAGED);
    return zipx_after_entry(flags, method == 0 ? zipx_stored(size, crc) : zipx_deflated(packedSize, size, crc));
}

int decode(void) { return P_N == 0 ? zipx_recognise() : zipx_next_entry(); }
