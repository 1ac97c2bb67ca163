// Files the update program obeys (its configuration, the applications setup)
// are judged on the descriptor they are read from: run as root, it reads
// only files that root alone can change, and a file swapped after the check
// is never the one read.
#ifndef LYR_BASEFRESH_FRONTEND_TRUSTEDOPEN_H
#define LYR_BASEFRESH_FRONTEND_TRUSTEDOPEN_H

#include <cstdio>
#include <string>

namespace VXUPD {

// Opens path for reading. Null when it cannot be opened (errno tells why),
// or when root may not obey it: refusal then holds "Refusing the <what>:
// <reason>" (empty otherwise).
std::FILE* openTrustedFile(const std::string& path, const std::string& what, std::string& refusal);

}  // namespace VXUPD

#endif
