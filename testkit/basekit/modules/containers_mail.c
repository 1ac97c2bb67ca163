/* The kit's mail-base extractor: mbox files whose messages carry base64
 * attachments (MIME parts announced with "Content-Transfer-Encoding:
 * base64"). Each extraction call decodes the next attachment into the
 * object's file, names it after its filename (or name) parameter, and
 * leaves the P file just after it, so the walk lives in the file position.
 *
 * While the container table is matched (P_N 0) the routine only checks that
 * the file starts with an mbox "From " line and leaves the P file alone.
 * Answers while extracting: 0 an attachment was taken, 1 a write failed,
 * 2 no attachment is left. Helper names carry the mailx_ prefix: the engine
 * publishes static names too. */
#include "lyrbase.h"

#define MAILX_TAKEN 0
#define MAILX_PARTIAL 1
#define MAILX_END 2

#define MAILX_BLOCK 4096
#define MAILX_LINE 1024
#define MAILX_NAME_ROOM 510
#define MAILX_OUT 3072

struct mailx_reader {
    unsigned char block[MAILX_BLOCK];
    unsigned length;
    unsigned at;
    unsigned base; /* file position of block[0] */
};

static void mailx_start(struct mailx_reader* r) {
    r->base = _P_Seek(Area_Owner, 0, 1);
    r->length = 0;
    r->at = 0;
}

static int mailx_byte(struct mailx_reader* r) {
    if (r->at == r->length) {
        r->base += r->length;
        r->length = (unsigned)_P_Read(Area_Owner, r->block, MAILX_BLOCK);
        r->at = 0;
        if (r->length == 0) return -1;
    }
    return r->block[r->at++];
}

/* The next line without its end (CR LF or LF); longer lines are cut to fit.
 * -1 at the end of the file. */
static int mailx_line(struct mailx_reader* r, char* line) {
    int c, length = 0;
    c = mailx_byte(r);
    if (c < 0) return -1;
    while (c >= 0 && c != '\n') {
        if (length < MAILX_LINE - 1) line[length++] = (char)c;
        c = mailx_byte(r);
    }
    if (length > 0 && line[length - 1] == '\r') --length;
    line[length] = 0;
    return length;
}

static void mailx_leave(struct mailx_reader* r) { _P_Seek(Area_Owner, (int)(r->base + r->at), 0); }

static int mailx_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

static int mailx_begins(const char* text, const char* prefix) {
    while (*prefix != 0) {
        if (mailx_lower((unsigned char)*text) != mailx_lower((unsigned char)*prefix)) return 0;
        ++text;
        ++prefix;
    }
    return 1;
}

static const char* mailx_find(const char* text, const char* word) {
    for (; *text != 0; ++text)
        if (mailx_begins(text, word)) return text;
    return 0;
}

/* Takes the value of a filename= or name= parameter into Zip_Name. */
static void mailx_take_name(const char* line) {
    const char* at = mailx_find(line, "filename=");
    int length = 0;
    if (at != 0) {
        at += 9;
    } else {
        at = mailx_find(line, "name=");
        if (at == 0 || (Zip_Name[0] != 0)) return;
        at += 5;
    }
    if (*at == '"') ++at;
    while (at[length] != 0 && at[length] != '"' && at[length] != ';' && length < MAILX_NAME_ROOM) {
        Zip_Name[length] = at[length];
        ++length;
    }
    Zip_Name[length] = 0;
    Zip_Name[length + 1] = 0; /* character set: the system's own */
}

static int mailx_sextet(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/* Decodes base64 lines up to an empty line or a boundary into the object's
 * file. */
static int mailx_decode(struct mailx_reader* r, char* line) {
    unsigned char out[MAILX_OUT];
    unsigned used = 0, bits = 0, count = 0;
    int length, i, ended = 0;
    while (!ended && (length = mailx_line(r, line)) > 0 && !(line[0] == '-' && line[1] == '-')) {
        for (i = 0; i < length; ++i) {
            int v;
            if (line[i] == '=') {
                ended = 1;
                break;
            }
            v = mailx_sextet((unsigned char)line[i]);
            if (v < 0) continue;
            bits = (bits << 6) | (unsigned)v;
            count += 6;
            if (count >= 8) {
                count -= 8;
                out[used++] = (unsigned char)(bits >> count);
                bits &= (1u << count) - 1;
            }
            if (used == MAILX_OUT) {
                if ((unsigned)_Write(Area_Owner, out, used) != used) return MAILX_PARTIAL;
                used = 0;
            }
        }
    }
    if (used > 0 && (unsigned)_Write(Area_Owner, out, used) != used) return MAILX_PARTIAL;
    return MAILX_TAKEN;
}

static int mailx_recognise(void) {
    unsigned char head[5];
    unsigned at = _P_Seek(Area_Owner, 0, 1);
    unsigned got = (unsigned)_P_Read(Area_Owner, head, 5);
    _P_Seek(Area_Owner, (int)at, 0);
    return got == 5 && head[0] == 'F' && head[1] == 'r' && head[2] == 'o' && head[3] == 'm' && head[4] == ' ' ? 0
                                                                                                            : 1;
}

static int mailx_next_attachment(void) {
    struct mailx_reader* r = (struct mailx_reader*)New((int)sizeof(struct mailx_reader));
    char* line = (char*)New(MAILX_LINE);
    int length, inHeader = 0, base64 = 0, answer = MAILX_END;
    if (r == 0 || line == 0) {
        if (r != 0) Delete(r);
        if (line != 0) Delete(line);
        return MAILX_PARTIAL;
    }
    mailx_start(r);
    Zip_Name[0] = 0;
    while ((length = mailx_line(r, line)) >= 0) {
        if (mailx_begins(line, "Content-")) {
            if (!inHeader) {
                inHeader = 1;
                base64 = 0;
                Zip_Name[0] = 0;
            }
            if (mailx_begins(line, "Content-Transfer-Encoding:") && mailx_find(line, "base64") != 0) base64 = 1;
        }
        if (inHeader) mailx_take_name(line);
        if (length == 0 && inHeader) {
            inHeader = 0;
            if (base64) {
                if (Zip_Name[0] == 0) {
                    static const char fallback[] = "attachment";
                    int i;
                    for (i = 0; fallback[i] != 0; ++i) Zip_Name[i] = fallback[i];
                    Zip_Name[i] = 0;
                    Zip_Name[i + 1] = 0;
                }
                answer = _CheckExt(Area_Owner) ? mailx_decode(r, line) : MAILX_TAKEN;
                break;
            }
        }
    }
    mailx_leave(r);
    Delete(line);
    Delete(r);
    return answer;
}

int decode(void) { return P_N == 0 ? mailx_recognise() : mailx_next_attachment(); }
