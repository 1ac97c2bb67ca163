/*
 * Collects a daemon's cured bytes in a temporary file and finally renames it over the scanned
 * file. The constructor creates the temporary, write() appends and remembers a failure, and
 * commit() refuses after one. Destruction without a successful commit() removes the temporary and
 * leaves the target as it was.
 */
#include "enginehost/remote/cured_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "enginehost/actions/file_copy.h"
#include "enginehost/remote/scan_client.h"
#include "enginehost/tempfile/temp_names.h"

CuredCopy::CuredCopy(const std::string& target, uint64_t device, uint64_t inode)
    : m_Target(target), m_Device(device), m_Inode(inode), m_Fd(-1), m_WriteFailed(false) {
    const size_t slash = target.rfind('/');
    // rename() works only within one filesystem, hence the target's own folder: "/a/b" gives "/a",
    // "/b" gives "/" and "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    char name[4096];
    m_Fd = EngineHostTemp::createExclusiveIn(folder, "vx", ".tmp", name, sizeof name);
    if (m_Fd >= 0) m_Temp = name;
}

CuredCopy::~CuredCopy() {
    if (m_Fd >= 0) ::close(m_Fd);
    if (!m_Temp.empty()) ::unlink(m_Temp.c_str());
}

bool CuredCopy::write(const char* data, size_t size) {
    if (m_Fd < 0 || m_WriteFailed) return false;
    if (!ActionFiles::writeAll(m_Fd, data, size)) m_WriteFailed = true;
    return !m_WriteFailed;
}

uint32_t CuredCopy::commit() {
    if (m_Fd < 0) return REMOTE_CURED_NO_FILE;
    if (m_WriteFailed) return REMOTE_CURED_WRITE;
    struct stat now;
    // lstat() does not follow links, so a symlink now at this path fails the regular file test.
    if (::lstat(m_Target.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || uint64_t(now.st_dev) != m_Device ||
        uint64_t(now.st_ino) != m_Inode)
        return REMOTE_CURED_WRITE;
    // The owner is set before the mode because changing it can clear the set-user-ID and
    // set-group-ID bits.
    if (::fchown(m_Fd, now.st_uid, now.st_gid) != 0 || ::fchmod(m_Fd, now.st_mode & 07777) != 0 ||
        ::fsync(m_Fd) != 0)
        return REMOTE_CURED_WRITE;
    if (::rename(m_Temp.c_str(), m_Target.c_str()) != 0) return REMOTE_CURED_WRITE;
    // The temporary name no longer exists, and an empty one keeps the destructor from unlinking
    // it.
    m_Temp.clear();
    return REMOTE_OK;
}
