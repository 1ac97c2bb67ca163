/* The bit-by-bit decoder the kit's module used before, as a test oracle. */
#ifndef LYR_KIT_REFERENCE_INFLATE_H
#define LYR_KIT_REFERENCE_INFLATE_H

#include "kit_inflate.h"

#ifdef __cplusplus
extern "C" {
#endif

int reference_inflate(const unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_cap,
                      unsigned* src_used, unsigned* dst_len);
int reference_inflate_stream(const struct kit_inflate_io* io, unsigned* in_used, unsigned* out_total);

#ifdef __cplusplus
}
#endif

#endif
