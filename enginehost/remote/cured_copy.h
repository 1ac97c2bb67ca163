// A cured copy sent by a daemon: written beside the scanned file and put in
// its place only when complete, and only over the very file that was scanned.
#ifndef ENGINEHOST_REMOTE_CURED_COPY_H
#define ENGINEHOST_REMOTE_CURED_COPY_H

#include <cstddef>
#include <cstdint>
#include <string>

class CuredCopy {
public:
    // A new exclusive file in the target's folder; failed() tells whether it
    // could be made.
    CuredCopy(const std::string& target, uint64_t device, uint64_t inode);
    ~CuredCopy();
    CuredCopy(const CuredCopy&) = delete;
    CuredCopy& operator=(const CuredCopy&) = delete;

    bool failed() const { return m_Fd < 0; }
    bool write(const char* data, size_t size);
    // Replaces the target when it is still the regular file that was scanned,
    // with the target's owner and mode. 0, or the failure's result code.
    uint32_t commit();

private:
    std::string m_Target;
    std::string m_Temp;
    uint64_t m_Device;
    uint64_t m_Inode;
    int m_Fd;
    bool m_WriteFailed;
};

#endif
