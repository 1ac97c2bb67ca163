/* The kit's packer: programs packed in the "LYRPACK1" format (a 32-byte
 * header, then the program scrambled, or deflated and scrambled).
 *
 * While the packer table is matched (P_N 0) the detection routine only checks
 * the header and leaves the P file where it was; while unpacking (P_N 1) it
 * writes the program into the object's file. Answers while unpacking: 0
 * unpacked, 1 not unpacked (no memory, a failed write), 3 damaged. Every
 * helper name carries the packx_ prefix: the engine publishes static names
 * too. */
#include "lyrbase.h"

unsigned kit_crc32(unsigned crc, const unsigned char* data, unsigned length);

int kit_inflate(const unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_cap,
                unsigned* src_used, unsigned* dst_len);

#define PACKX_UNPACKED 0
#define PACKX_NOT_DONE 1
#define PACKX_DAMAGED 3

#define PACKX_HEADER 32
#define PACKX_MAX_PROGRAM (64u << 20)
#define PACKX_CHUNK 0x8000u

static unsigned packx_le16(const unsigned char* p) { return (unsigned)p[0] | ((unsigned)p[1] << 8); }
static unsigned packx_le32(const unsigned char* p) { return packx_le16(p) | (packx_le16(p + 2) << 16); }

/* The header's own checks: magic, reserved byte, header size and checksum. */
static int packx_header_valid(const unsigned char* h) {
    static const char lpack_magic[8] = {'L', 'Y', 'R', 'P', 'A', 'C', 'K', '1'};
    int i;
    for (i = 0; i < 8; ++i)
        if (h[i] != (unsigned char)lpack_magic[i]) return 0;
    if (h[8] != 1 && h[8] != 2) return 0;
    return h[9] == 0 && packx_le16(h + 10) == PACKX_HEADER && packx_le32(h + 28) == kit_crc32(0, h, 28);
}

static int packx_read(unsigned char* to, unsigned count) {
    while (count > 0) {
        unsigned part = count > PACKX_CHUNK ? PACKX_CHUNK : count;
        if ((unsigned)_P_Read(Area_Owner, to, (unsigned short)part) != part) return 0;
        to += part;
        count -= part;
    }
    return 1;
}

static void packx_unscramble(unsigned char* data, unsigned length, unsigned state) {
    unsigned i;
    for (i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] ^= (unsigned char)(state >> 16);
    }
}

static int packx_recognise(void) {
    unsigned char header[PACKX_HEADER];
    unsigned at = _P_Seek(Area_Owner, 0, 1);
    unsigned got;
    _P_Seek(Area_Owner, 0, 0);
    got = (unsigned)_P_Read(Area_Owner, header, PACKX_HEADER);
    _P_Seek(Area_Owner, (int)at, 0);
    return got == PACKX_HEADER && packx_header_valid(header) ? 0 : 1;
}

static int packx_unpack(void) {
    unsigned char header[PACKX_HEADER];
    unsigned size, bodySize, fileSize, used = 0, made = 0;
    unsigned char* body;
    unsigned char* program;
    int answer = PACKX_UNPACKED;

    fileSize = _P_Seek(Area_Owner, 0, 2);
    _P_Seek(Area_Owner, 0, 0);
    if ((unsigned)_P_Read(Area_Owner, header, PACKX_HEADER) != PACKX_HEADER || !packx_header_valid(header))
        return PACKX_DAMAGED;
    size = packx_le32(header + 12);
    bodySize = packx_le32(header + 16);
    if (size > PACKX_MAX_PROGRAM || fileSize < PACKX_HEADER || fileSize - PACKX_HEADER != bodySize ||
        (header[8] == 1 && bodySize != size))
        return PACKX_DAMAGED;

    body = (unsigned char*)New((int)(bodySize + 1));
    if (body == 0) return PACKX_NOT_DONE;
    if (!packx_read(body, bodySize)) {
        Delete(body);
        return PACKX_DAMAGED;
    }
    packx_unscramble(body, bodySize, packx_le32(header + 24));
    program = body;
    if (header[8] == 2) {
        program = (unsigned char*)New((int)(size + 1));
        if (program == 0) {
            Delete(body);
            return PACKX_NOT_DONE;
        }
        if (kit_inflate(body, bodySize, program, size, &used, &made) != 0 || used != bodySize || made != size)
            answer = PACKX_DAMAGED;
    }
    if (answer == PACKX_UNPACKED && kit_crc32(0, program, size) != packx_le32(header + 20)) answer = PACKX_DAMAGED;
    if (answer == PACKX_UNPACKED && (unsigned)_Write(Area_Owner, program, size) != size) answer = PACKX_NOT_DONE;
    if (program != body) Delete(program);
    Delete(body);
    return answer;
}

int decode(void) { return P_N == 0 ? packx_recognise() : packx_unpack(); }
