/* Raw deflate decoder: stored, fixed and dynamic Huffman blocks. Codes of up
 * to 8 bits (6 for distances) are decoded with one look-up in a table
 * indexed by the next input bits (a short length code with its extra bits);
 * longer ones canonically, one bit at a time past the table's bits, from
 * the count of codes of each length and the symbols in code order, as are
 * the bits at the very end of the input. The tables live on the stack (the
 * table of the literal and length code shares its room with the code
 * lengths it is built from), so no writable static data is needed.
 *
 * The bit buffer is filled ahead from the input at hand; bytes it holds
 * unused at the end are not counted as read.
 *
 * The output goes to one buffer: either the caller's whole destination, or
 * in the streaming form a 64 KiB ring that is handed to the write callback
 * each time it fills and that keeps the history matches copy from. */
#include "kit_inflate.h"

#define MAX_BITS 15
#define MAX_LIT_CODES 286
#define MAX_DIST_CODES 30
#define FIXED_LIT_CODES 288
#define CODE_LEN_CODES 19
#define LIT_FAST_BITS 8  /* most literals of text and most lengths */
#define DIST_FAST_BITS 6 /* most distance codes */
#define FAST_LENGTH_MASK 0xFu /* a table entry: value << FAST_SYMBOL_SHIFT | bits taken */
#define FAST_SYMBOL_SHIFT 4
/* The value of an entry is the symbol; in the literal and length code's
 * table (see build_fast) the symbols from 256 on are FAST_RAW on, except
 * for a length code whose extra bits fit in the table too: its entry gives
 * the length itself, FAST_LENGTH on, and takes the extra bits with the
 * code. 0 is no code of at most fast_bits bits. */
#define FAST_RAW 256u
#define FAST_LENGTH 1024u
/* Entries of literals lie in 1 .. FAST_LITERALS, those of whole lengths in
 * FAST_LENGTHS_FIRST and the FAST_LENGTHS_SPAN values after it. */
#define FAST_LITERALS ((256u << FAST_SYMBOL_SHIFT) - 1u)
#define FAST_LENGTHS_FIRST ((FAST_LENGTH + 3u) << FAST_SYMBOL_SHIFT)
#define FAST_LENGTHS_SPAN (256u << FAST_SYMBOL_SHIFT)
#define LIT_FAST_MASK ((1u << LIT_FAST_BITS) - 1u)
#define DIST_FAST_MASK ((1u << DIST_FAST_BITS) - 1u)

/* Four bytes read or written at any address (the decoder runs on i386). */
typedef unsigned kit_word __attribute__((__may_alias__, __aligned__(1)));

struct stream {
    const unsigned char* src;
    unsigned src_len;
    unsigned src_pos;
    unsigned src_before;  /* input consumed by earlier refills */
    unsigned bit_buf;
    unsigned bit_count;
    unsigned char* dst;
    unsigned dst_cap;
    unsigned dst_pos;
    unsigned total;       /* output so far */
    unsigned max_out;
    const struct kit_inflate_io* io; /* null for a single buffer */
    int write_refused;
    int input_ended;     /* a refill found no more input, or failed */
};

struct huffman {
    unsigned short count[MAX_BITS + 1]; /* number of codes of each length */
    unsigned short* symbol;             /* symbols ordered by code */
    /* Indexed by the next fast_bits input bits (first bit lowest): the
     * symbol (above FAST_SYMBOL_SHIFT) and the length of the code they
     * start with, or 0 for a longer code or none. Null: no table. */
    unsigned short* fast;
    unsigned fast_bits;
    /* The canonical decoding's state after fast_bits bits of a longer code
     * (see decode_long). */
    unsigned long_first;
    unsigned long_index;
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
static const unsigned short low_bits[14] = {
    0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191};
/* Bytes with their bits in reverse order. */
#define REV2(n) (n), (n) + 128, (n) + 64, (n) + 192
#define REV4(n) REV2(n), REV2((n) + 32), REV2((n) + 16), REV2((n) + 48)
#define REV6(n) REV4(n), REV4((n) + 8), REV4((n) + 4), REV4((n) + 12)
static const unsigned char reversed_byte[256] = {REV6(0), REV6(2), REV6(1), REV6(3)};
#undef REV2
#undef REV4
#undef REV6

static void fill_bytes(unsigned char* p, unsigned char value, unsigned n)
{
    while (n--) *p++ = value;
}

/* Makes at least one more input byte available. */
static int refill(struct stream* s)
{
    int got;
    if (s->src_pos < s->src_len) return KIT_INFLATE_OK;
    s->input_ended = 1;
    if (!s->io || !s->io->read) return KIT_INFLATE_TRUNCATED;
    got = s->io->read(s->io->context, s->io->in_buf, s->io->in_cap);
    if (got < 0 || (unsigned)got > s->io->in_cap) return KIT_INFLATE_IO_ERROR;
    if (got == 0) return KIT_INFLATE_TRUNCATED;
    s->input_ended = 0;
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
    s->dst_pos = 0;
    return KIT_INFLATE_OK;
}

/* Takes n (at most 16) bits, first bit lowest. */
static inline int take_bits(struct stream* s, unsigned n, unsigned* value)
{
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

/* Loads whole bytes of the input at hand into the bit buffer while it has
 * room for them; never asks the read callback for more. */
static inline void fill_ahead(struct stream* s)
{
    if (s->bit_count > 24) return;
    if (s->src_len - s->src_pos >= 4) {
        /* Four bytes at once; as many whole bytes as fit are counted taken
         * (the buffer then holds 24 to 31 bits), the rest is masked off. */
        s->bit_buf |= *(const kit_word*)(s->src + s->src_pos) << s->bit_count;
        s->src_pos += (31u - s->bit_count) >> 3;
        s->bit_count |= 24u;
        s->bit_buf &= (1u << s->bit_count) - 1u;
        return;
    }
    while (s->bit_count <= 24 && s->src_pos < s->src_len) {
        s->bit_buf |= (unsigned)s->src[s->src_pos++] << s->bit_count;
        s->bit_count += 8;
    }
}

/* Input bytes used: as many as the bits taken fill, a partly used last
 * byte included; all of them once the input ran out under a request (the
 * bits asked for were not all there). Bytes loaded ahead and still whole in
 * the buffer always come from the input at hand, since a refill happens
 * only when the bits buffered are all needed. */
static unsigned input_used(const struct stream* s)
{
    return s->src_before + s->src_pos - (s->input_ended ? 0 : s->bit_count >> 3);
}

/* Fills h->fast from h->count and h->symbol: every code of at most
 * fast_bits bits takes the entries whose low bits are the code, reversed
 * (deflate sends codes first bit highest, the buffer holds it lowest). In
 * the literal and length code's table (lengths set) a length code followed
 * by extra bits that still fit takes one entry for each value of them. */
static void build_fast(struct huffman* h, int lengths)
{
    const unsigned size = 1u << h->fast_bits;
    unsigned len, index = 0, code = 0, i, first = 0;

    for (i = 0; i < size; ++i) h->fast[i] = 0;
    for (len = 1; len <= h->fast_bits; ++len) {
        unsigned n;
        for (n = 0; n < h->count[len]; ++n, ++code, ++index) {
            const unsigned sym = h->symbol[index];
            const unsigned reversed = reversed_byte[code << (8u - len) & 0xFFu];
            unsigned fill, extra = 0, value = sym;
            if (lengths && sym >= 256) {
                value = FAST_RAW + sym;
                if (sym >= 257 && sym < 286 && len + length_extra[sym - 257] <= h->fast_bits) {
                    extra = length_extra[sym - 257];
                    value = FAST_LENGTH + length_base[sym - 257];
                }
            }
            /* The extra bits follow the code, lowest first. */
            for (i = 0; i < (1u << extra); ++i)
                for (fill = reversed | i << len; fill < size; fill += 1u << (len + extra))
                    h->fast[fill] = (unsigned short)((value + i) << FAST_SYMBOL_SHIFT | (len + extra));
        }
        code <<= 1;
        first = (first + h->count[len]) << 1;
    }
    h->long_first = first;
    h->long_index = index;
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

static int decode_slow(struct stream* s, const struct huffman* h, unsigned* symbol)
{
    int code = 0, first = 0, index = 0;
    unsigned len;

    for (len = 1; len <= MAX_BITS; ++len) {
        int count;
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

/* The symbol, or FAST_LENGTH plus a length whose extra bits were taken. */
static inline int decode_symbol(struct stream* s, const struct huffman* h, unsigned* symbol)
{
    if (h->fast) {
        unsigned entry, len;
        fill_ahead(s);
        entry = h->fast[s->bit_buf & ((1u << h->fast_bits) - 1u)];
        len = entry & FAST_LENGTH_MASK;
        /* A long code, no code, or bits that are not there yet. */
        if (len != 0 && len <= s->bit_count) {
            s->bit_buf >>= len;
            s->bit_count -= len;
            *symbol = entry >> FAST_SYMBOL_SHIFT;
            if (*symbol >= FAST_RAW && *symbol < FAST_LENGTH) *symbol -= FAST_RAW;
            return KIT_INFLATE_OK;
        }
    }
    return decode_slow(s, h, symbol);
}

static int stored_block(struct stream* s)
{
    unsigned len, nlen;
    int rc;

    /* Skip to the byte boundary; whole bytes loaded ahead stay. */
    s->bit_buf >>= s->bit_count & 7u;
    s->bit_count -= s->bit_count & 7u;
    if ((rc = take_bits(s, 16, &len)) != KIT_INFLATE_OK) return rc;
    if ((rc = take_bits(s, 16, &nlen)) != KIT_INFLATE_OK) return rc;
    if (len != (~nlen & 0xFFFFu)) return KIT_INFLATE_BAD_DATA;

    /* First the bytes the bit buffer holds. */
    while (len > 0 && s->bit_count >= 8) {
        if (s->total == s->max_out) return KIT_INFLATE_OUTPUT_FULL;
        if ((rc = make_room(s)) != KIT_INFLATE_OK) return rc;
        s->dst[s->dst_pos++] = (unsigned char)s->bit_buf;
        s->bit_buf >>= 8;
        s->bit_count -= 8;
        s->total++;
        len--;
    }

    while (len > 0) {
        unsigned n = len, i;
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
        from = s->dst_pos >= distance ? s->dst_pos - distance : s->dst_pos + s->dst_cap - distance;
        if (n > s->dst_cap - s->dst_pos) n = s->dst_cap - s->dst_pos;
        if (n > s->dst_cap - from) n = s->dst_cap - from;
        if (n > s->max_out - s->total) n = s->max_out - s->total;
        i = 0;
        /* Four bytes at a time where each four come from bytes already in
         * place: the source ahead in the ring, or at least four behind. */
        if (from > s->dst_pos || s->dst_pos - from >= 4)
            for (; i + 4 <= n; i += 4) *(kit_word*)(s->dst + s->dst_pos + i) = *(const kit_word*)(s->dst + from + i);
        for (; i < n; ++i) s->dst[s->dst_pos + i] = s->dst[from + i]; /* may overlap: byte by byte */
        s->dst_pos += n;
        s->total += n;
        len -= n;
    }
    return KIT_INFLATE_OK;
}

/* decode_slow on bits at hand (at least MAX_BITS of them) that the fast
 * table has no code for: a code longer than the table's, or none (MAX_BITS
 * bits are taken then, as there). No code of the table's length or shorter
 * starts with these bits, so the canonical steps over the first fast_bits
 * bits always end in the same state, kept in long_first and long_index;
 * only the code read so far differs: those bits in reverse order. */
static inline int decode_long(const struct huffman* h, unsigned* bits, unsigned* count, unsigned* symbol)
{
    unsigned buf = *bits, len;
    int code = (int)(reversed_byte[buf & ((1u << h->fast_bits) - 1u)] >> (8u - h->fast_bits)) << 1;
    int first = (int)h->long_first, index = (int)h->long_index;

    buf >>= h->fast_bits;
    for (len = h->fast_bits + 1u; len <= MAX_BITS; ++len) {
        const int n = h->count[len];
        code |= (int)(buf & 1u);
        buf >>= 1;
        if (code - n < first) {
            *bits = buf;
            *count -= len;
            *symbol = h->symbol[index + (code - first)];
            return KIT_INFLATE_OK;
        }
        index += n;
        first += n;
        first <<= 1;
        code <<= 1;
    }
    *bits = buf;
    *count -= MAX_BITS;
    return KIT_INFLATE_BAD_DATA;
}

#define FAST_INPUT 16u    /* more than one round reads past its start: 6 bytes and a 4-byte read */
#define LONGEST_MATCH 258u
#define FAST_ROOM 266u    /* a match with its copy's overrun, or three literals */

/* Matches are copied eight bytes at a time past their end (16 bytes for a
 * short one): in a ring that must not reach history still in use. */
typedef char ring_leaves_room_for_copy_overrun[KIT_INFLATE_WINDOW >= 32768u + 16u ? 1 : -1];

/* The common case at full speed: literals and matches while the input at
 * hand holds FAST_INPUT more bytes and the output room for FAST_ROOM, with
 * the stream's state in locals (a byte stored to the output could otherwise
 * be the state itself, for all the compiler knows). Takes the same bits and
 * gives the same outcomes as coded_block's own steps. *done is set at the
 * end of the block; KIT_INFLATE_OK with *done clear leaves the rest to
 * those careful steps.
 *
 * Written for an emulated processor as much as a real one: the input is
 * addressed by bit position, each look-up reading the four bytes there (at
 * least 25 bits past the position's own), so there is no bit buffer to
 * keep; few branches per symbol (up to three literals from one read) and
 * no calls but for the rare cases. */
static int coded_fast(struct stream* s, const struct huffman* lit, const struct huffman* dist, int* done)
{
    unsigned char* const dst = s->dst;
    const unsigned short* const lit_fast = lit->fast;
    const unsigned short* const dist_fast = dist->fast;
    /* Output made before the ring's start: total is (out - dst) + before. */
    const unsigned before = s->total - s->dst_pos;
    const unsigned dst_cap = s->dst_cap;
    const unsigned buffered = (s->bit_count + 7u) >> 3; /* bytes the bit buffer's bits come from */
    const unsigned char* base;                           /* the byte holding the next bit */
    unsigned pos, pos_limit, room;
    unsigned char* out = dst + s->dst_pos;
    unsigned char* out_limit;
    int rc = KIT_INFLATE_OK;

    *done = 0;
    room = dst_cap - s->dst_pos;
    if (room > s->max_out - s->total) room = s->max_out - s->total;
    /* Buffered bits from an earlier read are left to the careful steps. */
    if (s->src_len - s->src_pos < FAST_INPUT || room < FAST_ROOM || buffered > s->src_pos) return KIT_INFLATE_OK;
    base = s->src + (s->src_pos - buffered);
    pos = buffered * 8u - s->bit_count;
    {
        unsigned bytes = s->src_len - FAST_INPUT - (s->src_pos - buffered);
        if (bytes > (1u << 27)) bytes = 1u << 27; /* positions in bits stay below 2^31 */
        pos_limit = bytes * 8u;
    }
    out_limit = out + (room - FAST_ROOM);

/* The input from the bit position on, at least 25 bits of it. */
#define FAST_BITS() (*(const kit_word*)(base + (pos >> 3)) >> (pos & 7u))

    /* Each test below ends a stretch of straight code, which an emulator
     * translates and runs as one block: the common cases take as few as
     * possible. Differences are compared by their sign (all stay far below
     * 2^31). A round takes at most 48 bits: its reads stay within the
     * input at hand. */
    while ((int)((pos_limit - pos) | (unsigned)(out_limit - out)) >= 0) {
        /* Rounds that fit in what is left: each takes at most 48 bits (64
         * counted) and gives at most FAST_ROOM bytes (512 counted). */
        unsigned rounds = (pos_limit - pos) >> 6, out_rounds = (unsigned)(out_limit - out) >> 9;
        if (rounds > out_rounds) rounds = out_rounds;
        ++rounds;
        do {
            unsigned bits = FAST_BITS(), entry, taken, sym, len, extra, distance, back;
            entry = lit_fast[bits & LIT_FAST_MASK];
            if (entry - 1u < FAST_LITERALS) {
                /* Each fast code is at most 8 bits: 25 bits hold three. */
                taken = entry & FAST_LENGTH_MASK;
                *out++ = (unsigned char)(entry >> FAST_SYMBOL_SHIFT);
                bits >>= taken;
                pos += taken;
                entry = lit_fast[bits & LIT_FAST_MASK];
                if (entry - 1u < FAST_LITERALS) {
                    taken = entry & FAST_LENGTH_MASK;
                    *out++ = (unsigned char)(entry >> FAST_SYMBOL_SHIFT);
                    bits >>= taken;
                    pos += taken;
                    entry = lit_fast[bits & LIT_FAST_MASK];
                    if (entry - 1u < FAST_LITERALS) {
                        *out++ = (unsigned char)(entry >> FAST_SYMBOL_SHIFT);
                        pos += entry & FAST_LENGTH_MASK;
                    }
                }
                continue;
            }
            if (entry - FAST_LENGTHS_FIRST < FAST_LENGTHS_SPAN) {
                /* The length with its extra bits. */
                pos += entry & FAST_LENGTH_MASK;
                len = (entry >> FAST_SYMBOL_SHIFT) - FAST_LENGTH;
            } else {
                /* A long code, the end of the block, 286 and 287 of the fixed
                 * code, or a length with more extra bits. */
                if (entry != 0) {
                    pos += entry & FAST_LENGTH_MASK;
                    sym = (entry >> FAST_SYMBOL_SHIFT) - FAST_RAW;
                } else {
                    unsigned left = 32;
                    rc = decode_long(lit, &bits, &left, &sym);
                    pos += 32u - left;
                    if (rc != KIT_INFLATE_OK) goto leave;
                }
                if (sym < 256) {
                    *out++ = (unsigned char)sym;
                    continue;
                }
                if (sym == 256) {
                    *done = 1;
                    goto leave;
                }
                sym -= 257;
                if (sym >= 29) {
                    rc = KIT_INFLATE_BAD_DATA;
                    goto leave;
                }
                extra = length_extra[sym];
                len = length_base[sym] + (FAST_BITS() & low_bits[extra]);
                pos += extra;
            }

            bits = FAST_BITS();
            entry = dist_fast[bits & DIST_FAST_MASK];
            if (entry != 0) {
                /* A code of at most 6 bits and at most 13 extra bits: 19 of the
                 * 25. The tables hold no symbol past 29: at most 30 lengths are
                 * read. */
                taken = entry & FAST_LENGTH_MASK;
                sym = entry >> FAST_SYMBOL_SHIFT;
                extra = dist_extra[sym];
                distance = dist_base[sym] + ((bits >> taken) & low_bits[extra]);
                pos += taken + extra;
            } else {
                unsigned left = 32;
                rc = decode_long(dist, &bits, &left, &sym);
                pos += 32u - left;
                if (rc != KIT_INFLATE_OK) goto leave;
                if (sym >= 30) {
                    rc = KIT_INFLATE_BAD_DATA;
                    goto leave;
                }
                extra = dist_extra[sym];
                distance = dist_base[sym] + (FAST_BITS() & low_bits[extra]);
                pos += extra;
            }

            back = (unsigned)(out - dst);
            if ((int)((back - distance) | (distance - 4u)) < 0) {
                /* Less than four bytes back, or before the ring's start. */
                const unsigned char* from;
                unsigned char* const end = out + len;
                if (distance <= back) {
                    from = out - distance;
                } else if (distance <= back + before) {
                    from = dst + (dst_cap - (distance - back)); /* at the ring's end */
                } else {
                    rc = KIT_INFLATE_BAD_DATA; /* before the start of the output */
                    goto leave;
                }
                do { /* overlapping: byte by byte */
                    *out++ = *from++;
                    if (from == dst + dst_cap) from = dst;
                } while (out < end);
                continue;
            }
            {
                /* Each four bytes come from bytes already in place. */
                unsigned char* to = out;
                const unsigned char* from = out - distance;
                unsigned char* const end = out + len;
                *(kit_word*)to = *(const kit_word*)from;
                *(kit_word*)(to + 4) = *(const kit_word*)(from + 4);
                *(kit_word*)(to + 8) = *(const kit_word*)(from + 8);
                *(kit_word*)(to + 12) = *(const kit_word*)(from + 12);
                to += 16;
                from += 16;
                while (to < end) {
                    *(kit_word*)to = *(const kit_word*)from;
                    *(kit_word*)(to + 4) = *(const kit_word*)(from + 4);
                    to += 8;
                    from += 8;
                }
                out = end;
            }
        } while (--rounds != 0);
    }
leave:
#undef FAST_BITS
    /* Back to the bit buffer: the rest of a partly taken byte. */
    s->src_pos = (unsigned)(base - s->src) + (pos >> 3);
    s->bit_buf = 0;
    s->bit_count = 0;
    if ((pos & 7u) != 0) {
        s->bit_buf = (unsigned)base[pos >> 3] >> (pos & 7u);
        s->bit_count = 8u - (pos & 7u);
        s->src_pos++;
    }
    s->dst_pos = (unsigned)(out - dst);
    s->total = s->dst_pos + before;
    return rc;
}

static int coded_block(struct stream* s, const struct huffman* lit, const struct huffman* dist)
{
    for (;;) {
        unsigned sym, extra, len, distance;
        int rc, done;
        if (lit->fast && dist->fast && lit->fast_bits == LIT_FAST_BITS && dist->fast_bits == DIST_FAST_BITS) {
            if ((rc = coded_fast(s, lit, dist, &done)) != KIT_INFLATE_OK) return rc;
            if (done) return KIT_INFLATE_OK;
        }
        rc = decode_symbol(s, lit, &sym);
        if (rc != KIT_INFLATE_OK) return rc;
        if (sym < 256) {
            if (s->total == s->max_out) return KIT_INFLATE_OUTPUT_FULL;
            if (s->dst_pos == s->dst_cap && (rc = make_room(s)) != KIT_INFLATE_OK) return rc;
            s->dst[s->dst_pos++] = (unsigned char)sym;
            s->total++;
            continue;
        }
        if (sym == 256) return KIT_INFLATE_OK;

        if (sym >= FAST_LENGTH) {
            len = sym - FAST_LENGTH;
        } else {
            sym -= 257;
            if (sym >= 29) return KIT_INFLATE_BAD_DATA; /* 286 and 287 of the fixed code */
            if ((rc = take_bits(s, length_extra[sym], &extra)) != KIT_INFLATE_OK) return rc;
            len = length_base[sym] + extra;
        }

        if ((rc = decode_symbol(s, dist, &sym)) != KIT_INFLATE_OK) return rc;
        if (sym >= 30) return KIT_INFLATE_BAD_DATA;
        if ((rc = take_bits(s, dist_extra[sym], &extra)) != KIT_INFLATE_OK) return rc;
        distance = dist_base[sym] + extra;
        if (distance > s->total) return KIT_INFLATE_BAD_DATA; /* before the start of the output */

        if ((rc = copy_match(s, len, distance)) != KIT_INFLATE_OK) return rc;
    }
}

static int fixed_block(struct stream* s)
{
    struct huffman lit, dist;
    unsigned short lit_symbol[FIXED_LIT_CODES];
    unsigned short dist_symbol[MAX_DIST_CODES], dist_fast[1u << DIST_FAST_BITS];
    union {
        unsigned char lengths[FIXED_LIT_CODES];
        unsigned short lit_fast[1u << LIT_FAST_BITS];
    } room;
    unsigned char* const lengths = room.lengths;

    lit.symbol = lit_symbol;
    lit.fast = room.lit_fast;
    lit.fast_bits = LIT_FAST_BITS;
    dist.symbol = dist_symbol;
    dist.fast = dist_fast;
    dist.fast_bits = DIST_FAST_BITS;
    fill_bytes(lengths, 8, 144);
    fill_bytes(lengths + 144, 9, 112);
    fill_bytes(lengths + 256, 7, 24);
    fill_bytes(lengths + 280, 8, 8);
    build_huffman(&lit, lengths, FIXED_LIT_CODES);
    fill_bytes(lengths, 5, 30);
    build_huffman(&dist, lengths, 30); /* incomplete by design: 30 of 32 codes */
    build_fast(&lit, 1);
    build_fast(&dist, 0);
    return coded_block(s, &lit, &dist);
}

static int dynamic_block(struct stream* s)
{
    struct huffman lit, dist;
    unsigned short lit_symbol[FIXED_LIT_CODES];
    unsigned short dist_symbol[MAX_DIST_CODES], dist_fast[1u << DIST_FAST_BITS];
    /* The code lengths are spent once both codes are counted: the literal
     * and length code's table takes their room. */
    union {
        unsigned char lengths[MAX_LIT_CODES + MAX_DIST_CODES];
        unsigned short lit_fast[1u << LIT_FAST_BITS];
    } room;
    unsigned char* const lengths = room.lengths;
    unsigned nlit, ndist, ncode, i, value;
    int rc, left;

    /* First the code length code, with the distance code's table while
     * that is not yet built. */
    lit.symbol = lit_symbol;
    lit.fast = dist_fast;
    lit.fast_bits = DIST_FAST_BITS;
    dist.symbol = dist_symbol;
    dist.fast = dist_fast;
    dist.fast_bits = DIST_FAST_BITS;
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
    build_fast(&lit, 0);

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
    build_fast(&dist, 0);
    lit.fast = room.lit_fast;
    lit.fast_bits = LIT_FAST_BITS;
    build_fast(&lit, 1);
    return coded_block(s, &lit, &dist);
}

static int run_blocks(struct stream* s)
{
    unsigned last = 0, type;
    int rc = KIT_INFLATE_OK;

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

int kit_inflate(const unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_cap,
                unsigned* src_used, unsigned* dst_len)
{
    struct stream s;
    int rc;

    s.src = src;
    s.src_len = src ? src_len : 0;
    s.src_pos = 0;
    s.src_before = 0;
    s.bit_buf = 0;
    s.bit_count = 0;
    s.dst = dst;
    s.dst_cap = dst ? dst_cap : 0;
    s.dst_pos = 0;
    s.total = 0;
    s.max_out = s.dst_cap;
    s.io = 0;
    s.write_refused = 0;
    s.input_ended = 0;

    rc = run_blocks(&s);
    if (src_used) *src_used = input_used(&s);
    if (dst_len) *dst_len = s.total;
    return rc;
}

int kit_inflate_stream(const struct kit_inflate_io* io, unsigned* in_used, unsigned* out_total)
{
    struct stream s;
    int rc;

    if (in_used) *in_used = 0;
    if (out_total) *out_total = 0;
    if (!io || !io->read || !io->write || !io->in_buf || io->in_cap == 0 || !io->window) return KIT_INFLATE_IO_ERROR;

    s.src = io->in_buf;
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
    s.input_ended = 0;

    rc = run_blocks(&s);
    if (!s.write_refused && s.dst_pos > 0 && io->write(io->context, s.dst, s.dst_pos) != 0)
        rc = KIT_INFLATE_IO_ERROR;
    if (in_used) *in_used = input_used(&s);
    if (out_total) *out_total = s.total;
    return rc;
}
