// Temporary files of the engine host: "<folder>/<prefix><pid><random><suffix>"
// with the process id and a random number in lower-case hexadecimal (at least
// four digits), created exclusively with mode 0700. The folder is TMP, else
// TEMP, each only when readable and writable, else "/tmp".
#ifndef ENGINEHOST_TEMPFILE_TEMP_NAMES_H
#define ENGINEHOST_TEMPFILE_TEMP_NAMES_H

#include <cstddef>
#include <string>

namespace EngineHostTemp {

std::string temporaryFolder();

// Writes the name into buffer (cut to size) and answers the open read-write
// descriptor, or -1 with errno set. A name already taken is drawn again.
int createExclusive(const char* prefix, const char* suffix, char* buffer, size_t size);

// The same in a folder of the caller's choice.
int createExclusiveIn(const std::string& folder, const char* prefix, const char* suffix, char* buffer, size_t size);

}  // namespace EngineHostTemp

#endif
