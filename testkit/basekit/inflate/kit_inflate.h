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
    KIT_INFLATE_OUTPUT_FULL = -3   /* the stream holds more than the output can take */
};

/* Decodes the raw deflate stream at src into dst. On every outcome
 * *src_used is the number of input bytes read (a partly used last byte
 * counts) and *dst_len the number of bytes written, which are valid output
 * as far as they go. Nothing is read past src + src_len or written past
 * dst + dst_cap. Uses about 3 KiB of stack. */
int kit_inflate(const unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_cap,
                unsigned* src_used, unsigned* dst_len);

#ifdef __cplusplus
}
#endif

#endif
