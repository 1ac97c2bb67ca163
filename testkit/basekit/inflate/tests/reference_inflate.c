/* The decoder as it was before its table look-ups: bit by bit, canonical.
 * Kept as the oracle the table-driven decoder is compared with, outcome for
 * outcome and byte for byte. */
#include "reference_inflate.h"

#define MAX_BITS 15
#define MAX_LIT_CODES 286
#define MAX_DIST_CODES 30
/* The fixed code assigns codes to 288 symbols although 286 and 287 have no meaning, so this and
   not MAX_LIT_CODES sizes the symbol table shared by all codes. */
#define FIXED_LIT_CODES 288
#define CODE_LEN_CODES 19

/* State of one decoding. src is either the whole input or the last piece read; dst is either the
   whole output or a ring. dst_pos starts again at 0 when a ring is handed over, while total keeps
   counting. */
struct stream {
    const unsigned char* src;
    unsigned src_len;
    unsigned src_pos;
    unsigned src_before;  /* input consumed by earlier refills */
    /* Holds bit_count unread bits, the next one lowest. Fewer than 8 remain after each take_bits
       or decode_symbol, so no whole unread byte is counted as used. */
    unsigned bit_buf;
    unsigned bit_count;
    unsigned char* dst;
    unsigned dst_cap;
    unsigned dst_pos;
    unsigned total;       /* output so far */
    unsigned max_out;
    const struct kit_inflate_io* io; /* null for a single buffer */
    /* Keeps the final flush from offering the same bytes again after the callback has refused
       them. */
    int write_refused;
};

/* The codes themselves are not stored: in a canonical code those of one length are consecutive
   numbers in symbol order, so the counts and the ordered symbols are enough. */
struct huffman {
    unsigned short count[MAX_BITS + 1];     /* number of codes of each length */
    unsigned short symbol[FIXED_LIT_CODES]; /* symbols ordered by code */
};

/* Indexed by the length symbol minus 257. Symbol 266 has index 9, base 13 and one extra bit, so it
   stands for 13 or 14. */
static const unsigned short length_base[29] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const unsigned char length_extra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
/* Distance symbol 10 has base 33 and four extra bits, covering 33 to 48. The last one reaches
   24577 + 8191 = 32768. */
static const unsigned short dist_base[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const unsigned char dist_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
/* The code-length lengths arrive in this order; the ones a block leaves out at the end stay 0. */
static const unsigned char code_len_order[CODE_LEN_CODES] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static void fill_bytes(unsigned char* p, unsigned char value, unsigned n)
{
    while (n--) *p++ = value;
}

/* Makes at least one more input byte available. */
static int refill(struct stream* s)
{
    int got;
    /* Unread bytes make this a no-op, so callers may call it before every byte they take. */
    if (s->src_pos < s->src_len) return KIT_INFLATE_OK;
    if (!s->io || !s->io->read) return KIT_INFLATE_TRUNCATED;
    got = s->io->read(s->io->context, s->io->in_buf, s->io->in_cap);
    /* The sign is tested before the cast, since a negative count would turn into a huge unsigned
       one. */
    if (got < 0 || (unsigned)got > s->io->in_cap) return KIT_INFLATE_IO_ERROR;
    if (got == 0) return KIT_INFLATE_TRUNCATED;
    /* The finished piece must be added before src_len is replaced; src_before + src_pos is then
       the total input consumed. */
    s->src_before += s->src_len;
    s->src = s->io->in_buf;
    s->src_len = (unsigned)got;
    s->src_pos = 0;
    return KIT_INFLATE_OK;
}

/* Hands a full ring to the write callback; a single buffer cannot grow. */
static int make_room(struct stream* s)
{
    if (s->dst_pos < s->dst_cap) return KIT_INFLATE_OK;
    if (!s->io) return KIT_INFLATE_OUTPUT_FULL;
    if (s->io->write(s->io->context, s->dst, s->dst_pos) != 0) {
        s->write_refused = 1;
        return KIT_INFLATE_IO_ERROR;
    }
    /* Only the position goes back to 0. The old bytes stay in the ring, where copy_match still
       reads them as history. */
    s->dst_pos = 0;
    return KIT_INFLATE_OK;
}

/* Takes n (at most 16) bits, first bit lowest. */
static int take_bits(struct stream* s, unsigned n, unsigned* value)
{
    /* At most 15 bits are present when a byte is added, so no more than 23 are held. With n = 0
       nothing is read and the value is 0. With 3 bits at hand and n = 5, one byte is loaded and 6
       bits remain. */
    while (s->bit_count < n) {
        int rc = refill(s);
        if (rc != KIT_INFLATE_OK) return rc;
        s->bit_buf |= (unsigned)s->src[s->src_pos++] << s->bit_count;
        s->bit_count += 8;
    }
    *value = s->bit_buf & ((1u << n) - 1u);
    s->bit_buf >>= n;
    s->bit_count -= n;
    return KIT_INFLATE_OK;
}

/* Builds the decoding table from code lengths. Answers 0 for a complete
 * code, a positive count of unused codes for an incomplete one and a
 * negative value for an over-subscribed one (the table is then unusable). */
static int build_huffman(struct huffman* h, const unsigned char* lengths, unsigned n)
{
    unsigned short offsets[MAX_BITS + 1];
    unsigned len, sym;
    int left;

    for (len = 0; len <= MAX_BITS; ++len) h->count[len] = 0;
    /* Lengths must not exceed MAX_BITS, as they index count. Both sources keep to this: three-bit
       fields give at most 7 and code-length symbols below 16 at most 15. */
    for (sym = 0; sym < n; ++sym) h->count[lengths[sym]]++;
    /* decode_symbol finds nothing in such a table and answers BAD_DATA, so a block of literals
       alone may come without distance codes. */
    if (h->count[0] == n) return 0; /* no codes: complete but unusable */

    /* left is the number of codes still free at the current length, and it doubles with each
       further bit. Lengths 1, 2, 2 give 2-1=1, then 2-2=0: complete. Lengths 1, 1, 1 give 2-3=-1:
       over-subscribed. */
    left = 1;
    for (len = 1; len <= MAX_BITS; ++len) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0) return left;
    }

    /* offsets[len] is where the symbols of that length start. Lengths 2, 1, 2 for symbols 0, 1, 2
       give offsets 0 and 1, and the symbol order 1, 0, 2. */
    offsets[1] = 0;
    for (len = 1; len < MAX_BITS; ++len) offsets[len + 1] = (unsigned short)(offsets[len] + h->count[len]);
    for (sym = 0; sym < n; ++sym)
        if (lengths[sym] != 0) h->symbol[offsets[lengths[sym]]++] = (unsigned short)sym;
    return left;
}

static int decode_symbol(struct stream* s, const struct huffman* h, unsigned* symbol)
{
    /* code collects the bits read so far, first is the lowest code of the current length and index
       is that code's place in h->symbol. */
    int code = 0, first = 0, index = 0;
    unsigned len;

    for (len = 1; len <= MAX_BITS; ++len) {
        int count;
        /* A byte is fetched only when the last one is used up, so the input is never read beyond
           the code. */
        if (s->bit_count == 0) {
            int rc = refill(s);
            if (rc != KIT_INFLATE_OK) return rc;
            s->bit_buf = s->src[s->src_pos++];
            s->bit_count = 8;
        }
        code |= (int)(s->bit_buf & 1u);
        s->bit_buf >>= 1;
        s->bit_count--;
        count = h->count[len];
        /* With symbols ordered 1, 0, 2 and counts 1 and 2, the bits 1, 0 go like this: at length
           1, code 1 is past the only code, so index becomes 1 and first and code become 2; at
           length 2, code 2 matches first and yields symbol[1], which is 0. */
        if (code - count < first) {
            *symbol = h->symbol[index + (code - first)];
            return KIT_INFLATE_OK;
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return KIT_INFLATE_BAD_DATA; /* a code of an incomplete table that has no symbol */
}

static int stored_block(struct stream* s)
{
    unsigned len, nlen;
    int rc;

    s->bit_buf = 0; /* fewer than 8 bits are left: skip to the byte boundary */
    s->bit_count = 0;
    if ((rc = take_bits(s, 16, &len)) != KIT_INFLATE_OK) return rc;
    if ((rc = take_bits(s, 16, &nlen)) != KIT_INFLATE_OK) return rc;
    /* The second field must be the complement of the first: length 3 needs 0xFFFC. */
    if (len != (~nlen & 0xFFFFu)) return KIT_INFLATE_BAD_DATA;

    while (len > 0) {
        unsigned n = len, i;
        /* The order decides the outcome: missing input is reported before a full output, and the
           limit is checked before a ring is handed over. After the three checks at least one byte
           can be copied, so the loop always advances. */
        if ((rc = refill(s)) != KIT_INFLATE_OK) return rc;
        if (s->total == s->max_out) return KIT_INFLATE_OUTPUT_FULL;
        if ((rc = make_room(s)) != KIT_INFLATE_OK) return rc;
        if (n > s->src_len - s->src_pos) n = s->src_len - s->src_pos;
        if (n > s->dst_cap - s->dst_pos) n = s->dst_cap - s->dst_pos;
        if (n > s->max_out - s->total) n = s->max_out - s->total;
        for (i = 0; i < n; ++i) s->dst[s->dst_pos + i] = s->src[s->src_pos + i];
        s->src_pos += n;
        s->dst_pos += n;
        s->total += n;
        len -= n;
    }
    return KIT_INFLATE_OK;
}

/* Copies len bytes from distance back. In a ring the source may lie before
 * the ring's start, so it is taken in runs that do not cross its end. */
static int copy_match(struct stream* s, unsigned len, unsigned distance)
{
    while (len > 0) {
        unsigned from, n = len, i;
        int rc;
        if (s->total == s->max_out) return KIT_INFLATE_OUTPUT_FULL;
        if ((rc = make_room(s)) != KIT_INFLATE_OK) return rc;
        /* Needs a distance of at most dst_cap. In a ring of 8 with dst_pos 2 and distance 5 the
           source starts at 2+8-5=5; the run is cut to 3 bytes at the ring's end and the next one
           starts at 0. */
        from = s->dst_pos >= distance ? s->dst_pos - distance : s->dst_pos + s->dst_cap - distance;
        if (n > s->dst_cap - s->dst_pos) n = s->dst_cap - s->dst_pos;
        if (n > s->dst_cap - from) n = s->dst_cap - from;
        if (n > s->max_out - s->total) n = s->max_out - s->total;
        /* With distance 1 every byte read is the one just written, so a single byte is repeated; a
           block copy such as memcpy would not be valid here. */
        for (i = 0; i < n; ++i) s->dst[s->dst_pos + i] = s->dst[from + i]; /* may overlap: byte by byte */
        s->dst_pos += n;
        s->total += n;
        len -= n;
    }
    return KIT_INFLATE_OK;
}

static int coded_block(struct stream* s, const struct huffman* lit, const struct huffman* dist)
{
    for (;;) {
        unsigned sym, extra, len, distance;
        int rc = decode_symbol(s, lit, &sym);
        if (rc != KIT_INFLATE_OK) return rc;
        if (sym < 256) {
            /* Tested only when a byte is due, so a stream whose output ends exactly at max_out
               still reaches its end-of-block code and succeeds. */
            if (s->total == s->max_out) return KIT_INFLATE_OUTPUT_FULL;
            if ((rc = make_room(s)) != KIT_INFLATE_OK) return rc;
            s->dst[s->dst_pos++] = (unsigned char)sym;
            s->total++;
            continue;
        }
        if (sym == 256) return KIT_INFLATE_OK;

        sym -= 257;
        if (sym >= 29) return KIT_INFLATE_BAD_DATA; /* 286 and 287 of the fixed code */
        if ((rc = take_bits(s, length_extra[sym], &extra)) != KIT_INFLATE_OK) return rc;
        len = length_base[sym] + extra;

        if ((rc = decode_symbol(s, dist, &sym)) != KIT_INFLATE_OK) return rc;
        if (sym >= 30) return KIT_INFLATE_BAD_DATA;
        if ((rc = take_bits(s, dist_extra[sym], &extra)) != KIT_INFLATE_OK) return rc;
        distance = dist_base[sym] + extra;
        /* Compared with total, not dst_pos, because dst_pos restarts in a ring. It also keeps
           matches from reading ring bytes that were never written. */
        if (distance > s->total) return KIT_INFLATE_BAD_DATA; /* before the start of the output */

        if ((rc = copy_match(s, len, distance)) != KIT_INFLATE_OK) return rc;
    }
}

static int fixed_block(struct stream* s)
{
    struct huffman lit, dist;
    unsigned char lengths[FIXED_LIT_CODES];

    /* The lengths use up the code space exactly: 24 codes of 7 bits, 152 of 8 and 112 of 9 take
       24/128 + 152/256 + 112/512 = 1. */
    fill_bytes(lengths, 8, 144);
    fill_bytes(lengths + 144, 9, 112);
    fill_bytes(lengths + 256, 7, 24);
    fill_bytes(lengths + 280, 8, 8);
    build_huffman(&lit, lengths, FIXED_LIT_CODES);
    /* lengths can be reused because build_huffman has already put everything lit needs into its
       own arrays. */
    fill_bytes(lengths, 5, 30);
    build_huffman(&dist, lengths, 30); /* incomplete by design: 30 of 32 codes */
    return coded_block(s, &lit, &dist);
}

static int dynamic_block(struct stream* s)
{
    struct huffman lit, dist;
    unsigned char lengths[MAX_LIT_CODES + MAX_DIST_CODES];
    unsigned nlit, ndist, ncode, i, value;
    int rc, left;

    if ((rc = take_bits(s, 5, &nlit)) != KIT_INFLATE_OK) return rc;
    if ((rc = take_bits(s, 5, &ndist)) != KIT_INFLATE_OK) return rc;
    if ((rc = take_bits(s, 4, &ncode)) != KIT_INFLATE_OK) return rc;
    nlit += 257;
    ndist += 1;
    ncode += 4;
    /* The five-bit fields can ask for up to 288 and 32 codes, more than lengths has room for, so
       this must come before the array is filled. */
    if (nlit > MAX_LIT_CODES || ndist > MAX_DIST_CODES) return KIT_INFLATE_BAD_DATA;

    fill_bytes(lengths, 0, CODE_LEN_CODES);
    for (i = 0; i < ncode; ++i) {
        if ((rc = take_bits(s, 3, &value)) != KIT_INFLATE_OK) return rc;
        lengths[code_len_order[i]] = (unsigned char)value;
    }
    /* lit holds the code-length code for now and is rebuilt as the literal code once all lengths
       are read. */
    if (build_huffman(&lit, lengths, CODE_LEN_CODES) != 0) return KIT_INFLATE_BAD_DATA;

    /* Literal and distance lengths form one sequence, so a repeat may start in the first part and
       run on into the second. */
    for (i = 0; i < nlit + ndist;) {
        unsigned sym, repeat;
        unsigned char fill = 0;
        if ((rc = decode_symbol(s, &lit, &sym)) != KIT_INFLATE_OK) return rc;
        if (sym < 16) {
            lengths[i++] = (unsigned char)sym;
            continue;
        }
        if (sym == 16) {
            if (i == 0) return KIT_INFLATE_BAD_DATA; /* nothing to repeat */
            fill = lengths[i - 1];
            if ((rc = take_bits(s, 2, &repeat)) != KIT_INFLATE_OK) return rc;
            /* Symbol 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and the
               last branch 11 to 138. */
            repeat += 3;
        } else if (sym == 17) {
            if ((rc = take_bits(s, 3, &repeat)) != KIT_INFLATE_OK) return rc;
            repeat += 3;
        } else {
            if ((rc = take_bits(s, 7, &repeat)) != KIT_INFLATE_OK) return rc;
            repeat += 11;
        }
        /* Compared with the space left, so a repeat cannot write past the lengths the header
           announced: with 2 left, even the shortest repeat of 3 is an error. */
        if (repeat > nlit + ndist - i) return KIT_INFLATE_BAD_DATA;
        fill_bytes(lengths + i, fill, repeat);
        i += repeat;
    }
    if (lengths[256] == 0) return KIT_INFLATE_BAD_DATA; /* no end-of-block code */

    /* An incomplete code is only valid as a single code of one bit. */
    left = build_huffman(&lit, lengths, nlit);
    if (left < 0 || (left > 0 && nlit - lit.count[0] != 1)) return KIT_INFLATE_BAD_DATA;
    /* The distance lengths start right behind the nlit literal lengths, wherever that is. If all
       are 0 the result is 0 and the block is accepted, but any match in it then fails. */
    left = build_huffman(&dist, lengths + nlit, ndist);
    if (left < 0 || (left > 0 && ndist - dist.count[0] != 1)) return KIT_INFLATE_BAD_DATA;
    return coded_block(s, &lit, &dist);
}

static int run_blocks(struct stream* s)
{
    unsigned last = 0, type;
    int rc = KIT_INFLATE_OK;

    /* last is read anew for each block, so the block that carries the flag is still decoded before
       the loop ends. Errors leave the positions as they are, for the callers to report. */
    while (!last) {
        if ((rc = take_bits(s, 1, &last)) != KIT_INFLATE_OK) break;
        if ((rc = take_bits(s, 2, &type)) != KIT_INFLATE_OK) break;
        if (type == 0)
            rc = stored_block(s);
        else if (type == 1)
            rc = fixed_block(s);
        else if (type == 2)
            rc = dynamic_block(s);
        else
            rc = KIT_INFLATE_BAD_DATA;
        if (rc != KIT_INFLATE_OK) break;
    }
    return rc;
}

int reference_inflate(const unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_cap,
                unsigned* src_used, unsigned* dst_len)
{
    struct stream s;
    int rc;

    s.src = src;
    /* A null src counts as empty input and a null dst as no capacity, whatever sizes are passed. */
    s.src_len = src ? src_len : 0;
    s.src_pos = 0;
    s.src_before = 0;
    s.bit_buf = 0;
    s.bit_count = 0;
    s.dst = dst;
    s.dst_cap = dst ? dst_cap : 0;
    s.dst_pos = 0;
    s.total = 0;
    /* With both limits equal, a full buffer is noticed by the total checks before make_room is
       asked for space. */
    s.max_out = s.dst_cap;
    s.io = 0;
    s.write_refused = 0;

    rc = run_blocks(&s);
    /* Reported on failure too; a last byte of which only some bits were taken counts as used. */
    if (src_used) *src_used = s.src_pos;
    if (dst_len) *dst_len = s.total;
    return rc;
}

int reference_inflate_stream(const struct kit_inflate_io* io, unsigned* in_used, unsigned* out_total)
{
    struct stream s;
    int rc;

    /* Cleared before the set-up is checked, so a refused call reports zeros. */
    if (in_used) *in_used = 0;
    if (out_total) *out_total = 0;
    if (!io || !io->read || !io->write || !io->in_buf || io->in_cap == 0 || !io->window) return KIT_INFLATE_IO_ERROR;

    s.src = io->in_buf;
    /* The empty piece makes the very first take_bits call the read callback. */
    s.src_len = 0;
    s.src_pos = 0;
    s.src_before = 0;
    s.bit_buf = 0;
    s.bit_count = 0;
    s.dst = io->window;
    s.dst_cap = KIT_INFLATE_WINDOW;
    s.dst_pos = 0;
    s.total = 0;
    s.max_out = io->max_out;
    s.io = io;
    s.write_refused = 0;

    rc = run_blocks(&s);
    /* The rest of the ring is handed out even after a decoding error, so the caller gets
       everything that was decoded. If this write fails, the result becomes IO_ERROR, whatever it
       was before. */
    if (!s.write_refused && s.dst_pos > 0 && io->write(io->context, s.dst, s.dst_pos) != 0)
        rc = KIT_INFLATE_IO_ERROR;
    if (in_used) *in_used = s.src_before + s.src_pos;
    if (out_total) *out_total = s.total;
    return rc;
}
