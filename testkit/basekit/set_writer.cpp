/*
 * Builds the lines of a set file, joins them with the chosen line end and hands the text to the
 * kit's public file writer. Building, joining and writing are separate steps, so a caller can also
 * pass its own lines.
 */
#include "set_writer.h"

#include "kit_public_file.h"

namespace basekit {

std::string setFileText(const std::vector<std::string>& lines, const std::string& lineEnd) {
    std::string text;
    for (const std::string& line : lines) text += line + lineEnd;
    return text;
}

std::vector<std::string> setFileLines(const std::vector<std::string>& bases, bool decorated) {
    std::vector<std::string> lines{"; Lyr base kit set"};
    for (size_t i = 0; i < bases.size(); ++i) {
        // The extra lines go in just before the second base, so a set with fewer than two bases
        // gets none: one base gives 2 lines, two decorated bases give 6.
        if (decorated && i == 1) {
            lines.push_back("");
            lines.push_back(" indented.oxm is not a base");
            lines.push_back(";disabled.oxm");
        }
        lines.push_back(bases[i]);
    }
    return lines;
}

bool writeSetFile(const std::string& path, const std::vector<std::string>& lines, const std::string& lineEnd) {
    return lyrkit::writePublicFile(path, setFileText(lines, lineEnd));
}

}  // namespace basekit
