// Text helpers of the INI syntax, shared by the reader and the typed getters.
#ifndef LYR_CONFIG_INISYNTAX_H
#define LYR_CONFIG_INISYNTAX_H

#include <string>

namespace LyrConfig {

// Both trims remove blanks, tabs, carriage returns and line feeds from both ends
// of lines, names, values and list pieces.

// A text made only of those characters is left unchanged.
std::string trimIni(const std::string& text);
// A text made only of those characters becomes empty.
std::string trimPiece(const std::string& text);
// ASCII lower case, the same whatever the program's locale.
std::string lowerAscii(std::string text);

}  // namespace LyrConfig

#endif
