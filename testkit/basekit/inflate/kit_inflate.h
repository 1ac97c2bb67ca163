/* Raw deflate decoder of the base kit's archiver module. Freestanding: it
 * calls no library function and keeps no writable static data, so the same
 * source links into an i386 code module and into host programs. */
#ifndef LYR_KIT_INFLATE_H
#define LYR_KIT_INFLATE_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KIT_INFLATE_OK = 0,            /* the final block ended */
    KIT_INFLATE_BAD_DATA = -1,     /* invalid block type, code, length or distance */
    KIT_INFLATE_TRUNCATED = -2,    /* the input ended inside the stream */
    KIT_INFLATE_OUTPUT_FULL = -3,  /* the stream holds more than the output may take */
    KIT_INFLATE_IO_ERROR = -4      /* a read callback failed or a write callback refused */
};

/* Decodes the raw deflate stream at src into dst. On every outcome
 * *src_used is the number of input bytes read (a partly used last byte
 * counts) and *dst_len the number of bytes written, which are valid output
 * as far as they go. Nothing is read past src + src_len or written past
 * dst + dst_cap. Uses under 2 KiB of stack. */
int kit_inflate(const unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_cap,
                unsigned* src_used, unsigned* dst_len);

#define KIT_INFLATE_WINDOW 65536u

/* Streaming form for entries larger than memory allows: input comes through
 * `read` into `in_buf`, output leaves through `write` from `window`, a
 * buffer of KIT_INFLATE_WINDOW bytes that also keeps the history that
 * matches refer to. */
struct kit_inflate_io {
    void* context;
    /* Fills buf with at most cap bytes; answers the count, 0 at the end of
     * the input, or a negative value on a read failure. */
    int (*read)(void* context, unsigned char* buf, unsigned cap);
    /* Takes len output bytes; answers 0, or nonzero to stop the decoding. */
    int (*write)(void* context, const unsigned char* data, unsigned len);
    unsigned char* in_buf;
    unsigned in_cap;
    unsigned char* window;
    unsigned max_out; /* more output than this stops with KIT_INFLATE_OUTPUT_FULL */
};

/* Decodes until the final block ends or a fault. Everything decoded before
 * a fault has been passed to `write` (except after a write refusal).
 * *in_used and *out_total count the bytes read and written; input that the
 * read callback delivered beyond the stream's end is not counted. */
int kit_inflate_stream(const struct kit_inflate_io* io, unsigned* in_used, unsigned* out_total);

#ifdef __cplusplus
}
#endif

#endif
