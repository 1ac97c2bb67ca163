// Text output of base code: the formatted text goes to the host as an engine
// message. Base code calls it by the name _Printf.
#ifndef LYR_CORE_BASE_PRINTF_H
#define LYR_CORE_BASE_PRINTF_H

#include "core/base_memory.h"

// Size of the engine's text buffer; longer output is cut to fit.
constexpr int kPrintfBufferSize = 512;

// Formats into the engine's text buffer, sends it with message 257 and
// returns the length of the text sent (negative on a formatting error, in
// which case an empty text is sent).
LYR_BASE_CALLABLE int Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
