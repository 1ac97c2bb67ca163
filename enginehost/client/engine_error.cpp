/*
 * Serves error texts by passing each code straight to LyrAVerror.
 */
#include "enginehost/client/engine_error.h"

#include "wrapper/lyrav_error.h"

const char* engineErrorText(uint32_t code) { return LyrAVerror::text(code); }
