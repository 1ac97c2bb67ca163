// Lookups in a query text of the form name=value&name=value with URL-encoded
// values. Returned texts and arrays are malloc'd; the caller frees them.
#ifndef LYR_BASEFRESH_FRONTEND_QUERYTEXT_H
#define LYR_BASEFRESH_FRONTEND_QUERYTEXT_H

namespace VXUPD {

// The process's query text; null counts as a text without parameters.
extern const char* queryText;

// Longest names the lookups accept; a longer name finds nothing.
constexpr unsigned QUERY_VALUE_NAME_MAX = 266;
constexpr unsigned QUERY_NAME_MAX = 254;

// The byte of two hexadecimal digits, without validation.
unsigned char hexPairValue(char high, char low);

// Decodes in place: "%" and two characters become one byte, "+" a blank. A
// "%" with fewer than two characters after it is kept as it stands.
void urlDecode(char* text);

// The decoded value of name= at the start of the query or after a "&".
char* queryValue(const char* name);

// Every value of name=, wherever it stands, in order; the count is stored
// (0 and null when there is none).
char** queryValues(const char* name, int* count);

// The name found at the start or after a "&", cut at its first "&", "=" and
// ".".
char* queryKeyName(const char* name);

}  // namespace VXUPD

#endif
