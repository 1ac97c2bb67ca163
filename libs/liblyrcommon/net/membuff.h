// Byte buffer: unread bytes between a read position and an end position in a
// storage area that grows when bytes must fit and never shrinks.
#ifndef LYR_NET_MEMBUFF_H
#define LYR_NET_MEMBUFF_H

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

namespace Net {

class Fd_IO;

class MemBuff {
public:
    MemBuff();
    MemBuff(const MemBuff& other);
    // The string itself becomes the storage (no 1024-byte minimum).
    explicit MemBuff(const std::string& s);
    MemBuff(const char* p, int n);
    MemBuff& operator=(const MemBuff& other);
    virtual ~MemBuff();

    virtual void append(const boost::shared_ptr<MemBuff>& other);
    virtual void append(const char* p, int n);
    virtual void append(const std::string& s);
    // Writes n bytes at offset bytes past the read position.
    virtual void writeAt(const char* p, int n, int offset);
    virtual void writeAt(const std::string& s, int offset);
    virtual void writeAt(const boost::shared_ptr<MemBuff>& other, int offset);
    // Marks n unread bytes as read; n at or above size() empties the buffer.
    virtual void consume(int n);
    virtual void clear();
    // The first unread byte; null when nothing is unread.
    virtual char* data();
    virtual int size();

    // Bytes of storage; for tests and diagnostics.
    int capacity() const;

private:
    friend class Fd_IO;
    struct Rep;

    // Makes the storage hold at least pos + k bytes (and no fewer than 1024).
    void reserve(int k);
    char* storage();
    int end() const;
    void advanceEnd(int n);

    std::unique_ptr<Rep> m_Rep;
};

typedef boost::shared_ptr<MemBuff> MemBuffPtr;

}  // namespace Net

#endif
