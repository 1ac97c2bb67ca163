// What a process running as root may obey: a configuration it reads or a
// program it runs must be owned by root and writable by no one else, or a
// user could make root do what the user wrote.
#ifndef LYR_CONFIG_TRUSTEDFILE_H
#define LYR_CONFIG_TRUSTEDFILE_H

#include <string>

namespace LyrConfig {

// Empty when path may be trusted (always so for a process that is not
// root); otherwise the reason, such as "<path> is not owned by root".
std::string untrustedReason(const std::string& path);

// The same check for an explicit effective user id (tests).
std::string untrustedReasonFor(const std::string& path, unsigned effectiveUid);

// Empty when a state file a daemon wrote for itself may be read back (its
// effective user's own, writable by no one else); otherwise the reason.
std::string foreignStateFileReason(unsigned ownerUid, unsigned mode, unsigned effectiveUid);

// The widest mode a root daemon gives a file it writes.
const unsigned SAVED_FILE_MODE_MASK = 0644;

}  // namespace LyrConfig

#endif
