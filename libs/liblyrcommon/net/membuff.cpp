/*
 * Keeps a byte queue in a growing string: new bytes go in at end, consumed ones are skipped by
 * moving pos, and the unread part lies between. Counts and offsets are measured from pos, and
 * reserve makes room before bytes are copied in. Growth can move the storage, so a pointer from
 * data or storage must be fetched again afterwards.
 */
#include "net/membuff.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace Net {

namespace {

const int kMinimumStorage = 1024;

void checkCount(int n, const char* what) {
    if (n < 0) throw std::length_error(std::string("MemBuff: negative ") + what);
}

}  // namespace

// Holds 0 <= pos <= end <= storage.size(); bytes from end onwards are spare room.
struct MemBuff::Rep {
    std::string storage;
    int end = 0;
    int pos = 0;
};

MemBuff::MemBuff() : m_Rep(new Rep) {}

MemBuff::MemBuff(const MemBuff& other) : m_Rep(new Rep(*other.m_Rep)) {}

MemBuff::MemBuff(const std::string& s) : m_Rep(new Rep) {
    if (s.size() > size_t(INT_MAX)) throw std::length_error("MemBuff: string too long");
    m_Rep->storage = s;
    m_Rep->end = int(s.size());
}

MemBuff::MemBuff(const char* p, int n) : m_Rep(new Rep) { append(p, n); }

MemBuff& MemBuff::operator=(const MemBuff& other) {
    if (this != &other) *m_Rep = *other.m_Rep;
    return *this;
}

MemBuff::~MemBuff() {}

// k counts from pos and so includes the unread bytes. With pos 10 and 40 unread, appending 2000
// asks for 2040 and needs 2050 bytes of storage; when storage grows, it grows to 1024 at least.
void MemBuff::reserve(int k) {
    checkCount(k, "count");
    Rep& r = *m_Rep;
    if (k > INT_MAX - r.pos) throw std::length_error("MemBuff: buffer too large");
    int need = r.pos + k;
    if (r.storage.size() < size_t(need)) r.storage.resize(size_t(std::max(need, kMinimumStorage)), '\0');
}

void MemBuff::append(const boost::shared_ptr<MemBuff>& other) {
    if (other.get() != this) {
        append(other->data(), other->size());
        return;
    }
    // Appending to itself: growing the storage would move the source.
    std::string bytes(data() ? data() : "", size_t(size()));
    append(bytes.data(), int(bytes.size()));
}

void MemBuff::append(const char* p, int n) {
    checkCount(n, "count");
    // An empty source passes a null data() with n 0, which must not reach memmove.
    if (n == 0) return;
    if (n > INT_MAX - size()) throw std::length_error("MemBuff: buffer too large");
    reserve(size() + n);
    Rep& r = *m_Rep;
    std::memmove(&r.storage[size_t(r.end)], p, size_t(n));
    r.end += n;
}

void MemBuff::append(const std::string& s) {
    if (s.size() > size_t(INT_MAX)) throw std::length_error("MemBuff: string too long");
    append(s.data(), int(s.size()));
}

void MemBuff::writeAt(const char* p, int n, int offset) {
    checkCount(n, "count");
    checkCount(offset, "offset");
    if (n > INT_MAX - offset) throw std::length_error("MemBuff: buffer too large");
    reserve(offset + n);
    Rep& r = *m_Rep;
    if (n > 0) std::memmove(&r.storage[size_t(r.pos + offset)], p, size_t(n));
    // Overwriting unread bytes leaves end alone; 3 bytes at offset 10 of a buffer with 4 unread
    // make its size 13.
    r.end = std::max(r.end, r.pos + offset + n);
}

void MemBuff::writeAt(const std::string& s, int offset) {
    if (s.size() > size_t(INT_MAX)) throw std::length_error("MemBuff: string too long");
    writeAt(s.data(), int(s.size()), offset);
}

void MemBuff::writeAt(const boost::shared_ptr<MemBuff>& other, int offset) {
    if (other.get() != this) {
        writeAt(other->data(), other->size(), offset);
        return;
    }
    // Copied first, as in append, because reserve may move the source.
    std::string bytes(data() ? data() : "", size_t(size()));
    writeAt(bytes.data(), int(bytes.size()), offset);
}

void MemBuff::consume(int n) {
    Rep& r = *m_Rep;
    if (n < 0) n = 0;
    if (n < size()) {
        r.pos += n;
    } else {
        // Taking everything, or more than there is, rewinds to the start, so the next append
        // reuses the storage from its beginning.
        r.pos = 0;
        r.end = 0;
    }
}

void MemBuff::clear() {
    m_Rep->pos = 0;
    m_Rep->end = 0;
}

char* MemBuff::data() { return size() == 0 ? nullptr : &m_Rep->storage[size_t(m_Rep->pos)]; }

int MemBuff::size() { return m_Rep->end - m_Rep->pos; }

int MemBuff::capacity() const { return int(m_Rep->storage.size()); }

char* MemBuff::storage() { return &m_Rep->storage[0]; }

int MemBuff::end() const { return m_Rep->end; }

// Nothing is checked here: the caller must have reserved the room and filled the n bytes behind
// end.
void MemBuff::advanceEnd(int n) { m_Rep->end += n; }

}  // namespace Net
