/*
 * Formats base code's text into one static buffer shared by all calls and hands it to the host, so
 * each call overwrites the text of the one before.
 */
#include "core/base_printf.h"

#include <cstdarg>
#include <cstdio>

#include "core/linker_messages.h"

namespace {
char g_printBuffer[kPrintfBufferSize];
}

int Printf(const char* format, ...) {
    if (format == nullptr) format = "";
    va_list args;
    va_start(args, format);
    int wanted = std::vsnprintf(g_printBuffer, sizeof g_printBuffer, format, args);
    va_end(args);
    int length = wanted;
    if (wanted < 0) {
        // The buffer's content cannot be relied on after a formatting error.
        g_printBuffer[0] = '\0';
    } else if (wanted >= kPrintfBufferSize) {
        length = kPrintfBufferSize - 1;  // vsnprintf has cut and terminated it
    }
    engineMessageCallback(engine_message::kPrint, g_printBuffer);
    return length;
}
