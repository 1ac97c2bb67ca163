// File-name masks: '*' and '?' wildcards and bracketed sets, byte by byte and
// case-sensitive (callers lower-case both sides first).
#ifndef LYR_CORE_NAME_MASKS_H
#define LYR_CORE_NAME_MASKS_H

class PtrArray;

// 1 when string matches pattern, else 0.
//  '?'   any one byte (not the end of the string)
//  '*'   any run of bytes; a '*' followed by more pattern needs at least one
//  [..]  a set of bytes and ranges a-z; [!..] a negated set
int maskMatch(const char* string, const char* pattern);

// 1 when low <= c <= high in unsigned byte order, each compared as a
// one-character string (a zero byte is the empty string).
int inCharRange(char low, char c, char high);

// 1 when a mask of masks (lower-cased C strings) equals the lower-cased
// objectName or matches the lower-cased name; else 0, also when a copy
// cannot be made.
int matchesMaskList(const char* objectName, const char* name, const PtrArray& masks);

#endif
