// Text helpers of the INI syntax, shared by the reader and the typed getters.
#ifndef LYR_CONFIG_INISYNTAX_H
#define LYR_CONFIG_INISYNTAX_H

#include <string>

namespace LyrConfig {

// The characters trimmed from both ends of lines, names, values and list pieces.
extern const char* const INI_BLANKS;

// Removes INI_BLANKS from both ends; a text made only of them is left unchanged.
std::string trimIni(const std::string& text);
// Removes INI_BLANKS from both ends; a text made only of them becomes empty.
std::string trimPiece(const std::string& text);
// ASCII lower case, the same whatever the program's locale.
std::string lowerAscii(std::string text);

}  // namespace LyrConfig

#endif
