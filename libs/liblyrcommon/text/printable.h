// Names from outside (file names, archive entries, detection names) as they
// may be written on one line of a console, a report or a list file.
#ifndef LYR_TEXT_PRINTABLE_H
#define LYR_TEXT_PRINTABLE_H

#include <string>

// The text with control characters, bytes that are not part of valid UTF-8
// and the backslash itself written as \xNN (a backslash as \\), so no name
// can end a line or forge another. Valid UTF-8 is kept as it is.
std::string printable(const std::string& text);

#endif
