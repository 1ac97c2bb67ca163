// The base kit's writer of set files: the text files that name the base
// files of a set, one name a line, with ';' comments and lines that start
// with a space (both ignored by the engine).
#ifndef LYR_BASEKIT_SET_WRITER_H
#define LYR_BASEKIT_SET_WRITER_H

#include <string>
#include <vector>

namespace basekit {

// The set files the engine knows.
constexpr char kMainSet[] = "oxr.set";
constexpr char kExtraSet[] = "oxr_x.set";
constexpr char kExtendedSet[] = "oxr_ext.set";

// The lines joined, each followed by lineEnd ("\n", "\r\n", "\n\r", "\r"...).
std::string setFileText(const std::vector<std::string>& lines, const std::string& lineEnd = "\n");

// A set file naming bases, with a comment line first and, when decorated, a
// blank line, a space-led line and a trailing comment between them.
std::vector<std::string> setFileLines(const std::vector<std::string>& bases, bool decorated = true);

bool writeSetFile(const std::string& path, const std::vector<std::string>& lines,
                  const std::string& lineEnd = "\n");

}  // namespace basekit

#endif
