// Full detection names from the names text of a base file. The text holds
// NUL-terminated lines one after the other, with a newline byte in front of
// the first. A line may start with up to 16 dots: n dots mean that the name's
// first n dot-separated parts come from the lines above. Lines starting with
// '#' are comments.
#ifndef LYR_CORE_VIRUS_NAMES_H
#define LYR_CORE_VIRUS_NAMES_H

// Longest full name makeFullName builds (without terminator); the destination
// must hold kFullNameMax + 1 bytes.
constexpr int kFullNameMax = 502;

// Composes the full name of line into destination and returns destination.
// The name is empty when no line is left after skipping comments backwards,
// or when the line is longer than kFullNameMax characters.
char* makeFullName(char* destination, const char* line);

// The line before line, or null when line is the first (a newline before it).
const char* prevName(const char* line);

// The first of at most 513 positions of string holding character; null when
// the string ends or the bound is reached first.
const char* findCharBounded(const char* string, char character);

#endif
