/* Raw deflate decoder: stored, fixed and dynamic Huffman blocks. Codes are
 * decoded canonically, one bit at a time, from the count of codes of each
 * length and the symbols in code order; that keeps the tables small enough
 * for the stack and needs no writable static data. */
#include "kit_inflate.h"

#define MAX_BITS 15
#define MAX_LIT_CODES 286
#define MAX_DIST_CODES 30
#define FIXED_LIT_CODES 288
#define CODE_LEN_CODES 19

struct stream {
    const unsigned char* src;
    unsigned src_len;
    unsigned src_pos;
    unsigned bit_buf;
    unsigned bit_count;
    unsigned char* dst;
    unsigned dst_cap;
    unsigned dst_pos;
};

struct huffman {
    unsigned short count[MAX_BITS + 1];   /* number of codes of each length */
    unsigned short symbol[FIXED_LIT_CODES]; /* symbols ordered by code */
};

static const unsigned short length_base[29] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const unsigned char length_extra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const unsigned short dist_base[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const unsigned char dist_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const unsigned char code_len_order[CODE_LEN_CODES] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static void fill_bytes(unsigned char* p, unsigned char value, unsigned n)
{
    while (n--) *p++ = value;
}

/* Takes n (at most 16) bits, first bit lowest. */
static int take_bits(struct stream* s, unsigned n, unsigned* value)
{
    while (s->bit_count < n) {
        if (s->src_pos >= s->src_len) return KIT_INFLATE_TRUNCATED;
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
    for (sym = 0; sym < n; ++sym) h->count[lengths[sym]]++;
    if (h->count[0] == n) return 0; /* no codes: complete but unusable */

    left = 1;
    for (len = 1; len <= MAX_BITS; ++len) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0) return left;
    }

    offsets[1] = 0;
    for (len = 1; len < MAX_BITS; ++len) offsets[len + 1] = (unsigned short)(offsets[len] + h->count[len]);
    for (sym = 0; sym < n; ++sym)
        if (lengths[sym] != 0) h->symbol[offsets[lengths[sym]]++] = (unsigned short)sym;
    return left;
}

static int decode_symbol(struct stream* s, const struct huffman* h, unsigned* symbol)
{
    int code = 0, first = 0, index = 0;
    unsigned len;

    for (len = 1; len <= MAX_BITS; ++len) {
        int count;
        if (s->bit_count == 0) {
            if (s->src_pos >= s->src_len) return KIT_INFLATE_TRUNCATED;
            s->bit_buf = s->src[s->src_pos++];
            s->bit_count = 8;
        }
        code |= (int)(s->bit_buf & 1u);
        s->bit_buf >>= 1;
        s->bit_count--;
        count = h->count[len];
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
    unsigned len, nlen, fits;

    s->bit_buf = 0; /* fewer than 8 bits are left: skip to the byte boundary */
    s->bit_count = 0;
    if (s->src_len - s->src_pos < 4) {
        s->src_pos = s->src_len;
        return KIT_INFLATE_TRUNCATED;
    }
    len = s->src[s->src_pos] | ((unsigned)s->src[s->src_pos + 1] << 8);
    nlen = s->src[s->src_pos + 2] | ((unsigned)s->src[s->src_pos + 3] << 8);
    s->src_pos += 4;
    if (len != (~nlen & 0xFFFFu)) return KIT_INFLATE_BAD_DATA;

    fits = len;
    if (fits > s->src_len - s->src_pos) fits = s->src_len - s->src_pos;
    if (fits > s->dst_cap - s->dst_pos) fits = s->dst_cap - s->dst_pos;
    {
        const unsigned char* from = s->src + s->src_pos;
        unsigned char* to = s->dst + s->dst_pos;
        unsigned i;
        for (i = 0; i < fits; ++i) to[i] = from[i];
    }
    s->src_pos += fits;
    s->dst_pos += fits;
    if (fits == len) return KIT_INFLATE_OK;
    return s->dst_pos == s->dst_cap ? KIT_INFLATE_OUTPUT_FULL : KIT_INFLATE_TRUNCATED;
}

static int coded_block(struct stream* s, const struct huffman* lit, const struct huffman* dist)
{
    for (;;) {
        unsigned sym, extra, len, distance;
        int rc = decode_symbol(s, lit, &sym);
        if (rc != KIT_INFLATE_OK) return rc;
        if (sym < 256) {
            if (s->dst_pos == s->dst_cap) return KIT_INFLATE_OUTPUT_FULL;
            s->dst[s->dst_pos++] = (unsigned char)sym;
            continue;
        }
        if (sym == 256) return KIT_INFLATE_OK;

        sym -= 257;
        if (sym >= 29) return KIT_INFLATE_BAD_DATA; /* 286 and 287 of the fixed code */
        rc = take_bits(s, length_extra[sym], &extra);
        if (rc != KIT_INFLATE_OK) return rc;
        len = length_base[sym] + extra;

        rc = decode_symbol(s, dist, &sym);
        if (rc != KIT_INFLATE_OK) return rc;
        if (sym >= 30) return KIT_INFLATE_BAD_DATA;
        rc = take_bits(s, dist_extra[sym], &extra);
        if (rc != KIT_INFLATE_OK) return rc;
        distance = dist_base[sym] + extra;
        if (distance > s->dst_pos) return KIT_INFLATE_BAD_DATA; /* before the start of the output */

        {
            unsigned char* to = s->dst + s->dst_pos;
            const unsigned char* from = to - distance;
            unsigned room = s->dst_cap - s->dst_pos;
            unsigned n = len < room ? len : room;
            unsigned i;
            for (i = 0; i < n; ++i) to[i] = from[i]; /* may overlap: byte by byte */
            s->dst_pos += n;
            if (n < len) return KIT_INFLATE_OUTPUT_FULL;
        }
    }
}

static int fixed_block(struct stream* s)
{
    struct huffman lit, dist;
    unsigned char lengths[FIXED_LIT_CODES];
    int unused;

    fill_bytes(lengths, 8, 144);
    fill_bytes(lengths + 144, 9, 112);
    fill_bytes(lengths + 256, 7, 24);
    fill_bytes(lengths + 280, 8, 8);
    unused = build_huffman(&lit, lengths, FIXED_LIT_CODES);
    fill_bytes(lengths, 5, 30);
    unused |= build_huffman(&dist, lengths, 30); /* incomplete by design: 30 of 32 codes */
    (void)unused;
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
    if (nlit > MAX_LIT_CODES || ndist > MAX_DIST_CODES) return KIT_INFLATE_BAD_DATA;

    fill_bytes(lengths, 0, CODE_LEN_CODES);
    for (i = 0; i < ncode; ++i) {
        if ((rc = take_bits(s, 3, &value)) != KIT_INFLATE_OK) return rc;
        lengths[code_len_order[i]] = (unsigned char)value;
    }
    if (build_huffman(&lit, lengths, CODE_LEN_CODES) != 0) return KIT_INFLATE_BAD_DATA;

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
            repeat += 3;
        } else if (sym == 17) {
            if ((rc = take_bits(s, 3, &repeat)) != KIT_INFLATE_OK) return rc;
            repeat += 3;
        } else {
            if ((rc = take_bits(s, 7, &repeat)) != KIT_INFLATE_OK) return rc;
            repeat += 11;
        }
        if (repeat > nlit + ndist - i) return KIT_INFLATE_BAD_DATA;
        fill_bytes(lengths + i, fill, repeat);
        i += repeat;
    }
    if (lengths[256] == 0) return KIT_INFLATE_BAD_DATA; /* no end-of-block code */

    /* An incomplete code is only valid as a single code of one bit. */
    left = build_huffman(&lit, lengths, nlit);
    if (left < 0 || (left > 0 && nlit - lit.count[0] != 1)) return KIT_INFLATE_BAD_DATA;
    left = build_huffman(&dist, lengths + nlit, ndist);
    if (left < 0 || (left > 0 && ndist - dist.count[0] != 1)) return KIT_INFLATE_BAD_DATA;
    return coded_block(s, &lit, &dist);
}

int kit_inflate(const unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_cap,
                unsigned* src_used, unsigned* dst_len)
{
    struct stream s;
    unsigned last = 0, type;
    int rc = KIT_INFLATE_OK;

    s.src = src;
    s.src_len = src ? src_len : 0;
    s.src_pos = 0;
    s.bit_buf = 0;
    s.bit_count = 0;
    s.dst = dst;
    s.dst_cap = dst ? dst_cap : 0;
    s.dst_pos = 0;

    while (!last) {
        if ((rc = take_bits(&s, 1, &last)) != KIT_INFLATE_OK) break;
        if ((rc = take_bits(&s, 2, &type)) != KIT_INFLATE_OK) break;
        if (type == 0)
            rc = stored_block(&s);
        else if (type == 1)
            rc = fixed_block(&s);
        else if (type == 2)
            rc = dynamic_block(&s);
        else
            rc = KIT_INFLATE_BAD_DATA;
        if (rc != KIT_INFLATE_OK) break;
    }
    if (src_used) *src_used = s.src_pos;
    if (dst_len) *dst_len = s.dst_pos;
    return rc;
}
