// Fixed values of the signed file format shared by the checker and the
// tools that write signed files.
#ifndef LYR_SIGN_FORMAT_H
#define LYR_SIGN_FORMAT_H

#include <cstdint>

#include "sign/sign.h"

// A block reads as one INI comment line: "\r\n;@" name signature "@;".
extern const uint8_t kSignMarker[SIGN_MARKER_SIZE];
extern const uint8_t kSignEndTag[SIGN_TAG_SIZE];

// The 64 characters of the 6-bit text form, in the order of their values.
extern const char kSignAlphabet[65];

// True when the 64 bytes start with the marker and end with the end tag.
bool Sign_is_block(const uint8_t* bytes);

#endif
