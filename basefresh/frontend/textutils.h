// Plain functions on NUL-terminated texts. A returned text or array is new
// memory from malloc: the caller frees it with free (an array entry by entry,
// then the array itself).
#ifndef LYR_BASEFRESH_FRONTEND_TEXTUTILS_H
#define LYR_BASEFRESH_FRONTEND_TEXTUTILS_H

#include <string>

namespace VXUPD {

// printf-style formatting; the text is cut at 32767 characters.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1 for a null pointer or a text whose first character is NUL, else 0.
int isEmptyText(const char* text);

// Every occurrence of pattern, left to right without overlap, replaced. Null
// when text or pattern is empty, the replacement is null, or memory runs out.
char* replaceAll(const char* text, const char* pattern, const char* replacement);

// The first of argv[1..argc-1] that begins with name decides: "name=value"
// gives a copy of value, anything else after the name an empty text. Null
// when no argument begins with the name, or the name is empty.
char* argumentValue(int argc, char* const* argv, const char* name);

// A copy without the blanks (space, tab, CR, LF) at both ends; null when
// nothing else is left.
char* trimCopy(const char* text);

// Splits at any of the delimiter characters into new texts (the array is not
// terminated) and returns their number, storing the array (null for none).
// -1 for an empty text or delimiter set or a null out pointer, and on a
// failed allocation (everything freed, errno kept).
int splitTokens(const char* text, const char* delimiters, char*** tokens);

// strncmp over the prefix; -1 when either is empty or the text is shorter.
int startsWith(const char* text, const char* prefix);

// strcmp; -1 when either is empty.
int compareTexts(const char* first, const char* second);

}  // namespace VXUPD

#endif
