// The state one key computation shares between the format detectors: the
// 8192-byte buffer, the count of the first read, the file and the running MD5.
#ifndef LYR_VET_DIGEST_SESSION_H
#define LYR_VET_DIGEST_SESSION_H

#include <cstdint>

#include "vet/digest_file.h"
#include "vet/digest_read_windows.h"
#include "vet/md5_provider.h"

namespace ContentDigest {

inline uint32_t le16(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t le32(const unsigned char* p) {
    return le16(p) | le16(p + 2) << 16;
}
inline uint64_t le64(const unsigned char* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}
inline uint32_t be16(const unsigned char* p) {
    return uint32_t(p[0]) << 8 | uint32_t(p[1]);
}
inline uint32_t be32(const unsigned char* p) {
    return be16(p) << 16 | be16(p + 2);
}
inline void putLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

class DigestSession {
public:
    static constexpr uint32_t BUFFER_SIZE = 8192;
    static constexpr uint32_t READ_SIZE = 4096;

    DigestSession(const DigestFile& file, const Md5Provider& md5, void* context)
        : m_File(file), m_Reader(file), m_Md5(md5), m_Context(context) {}

    const DigestFile& file() const { return m_File; }
    int64_t size() const { return m_File.size; }
    // Bytes of the first read at offset 0 (the detectors' "bytes read").
    uint32_t bytesRead() const { return m_BytesRead; }
    unsigned char* buffer() { return m_Buffer; }

    // The first read: up to 4096 bytes at offset 0.
    int readStart();

    void feed(const void* data, uint32_t length) {
        m_Md5.update(m_Context, data, static_cast<int32_t>(length));
    }
    void feedLe32(uint32_t value) {
        unsigned char bytes[4];
        putLe32(bytes, value);
        feed(bytes, 4);
    }

    // Reads up to `length` (at most BUFFER_SIZE) bytes at `offset` to the
    // buffer's start and zeroes the rest of the buffer, so header fields past
    // the bytes read are zero, never left over from an earlier read.
    // A negative result is a read failure.
    int readHead(uint32_t& count, int64_t offset, uint32_t length);
    // A fixed-size header: true only when all `length` bytes were read.
    bool readFixed(int64_t offset, uint32_t length) {
        uint32_t count = 0;
        return readHead(count, offset, length) >= 0 && count == length;
    }
    // Reads up to `length` bytes at `offset` and feeds them; false on a read failure.
    bool feedRead(int64_t offset, uint32_t length);

    // Feeds buffer[0, preLength), then the file's range [from, to) in pieces
    // of at most 4096 bytes. Ends with OK when the file ends; a read failure is returned.
    int digestRange(uint32_t preLength, int64_t from, int64_t to);
    // Feeds 256 bytes of every 1024 from `from` up to `to`.
    int digestSampled(int64_t from, int64_t to);

private:
    void placeRangeEnd(const unsigned char* previous, const unsigned char* last, uint32_t lastCount);

    const DigestFile& m_File;
    DigestReadWindows m_Reader;
    const Md5Provider& m_Md5;
    void* m_Context;
    uint32_t m_BytesRead = 0;
    unsigned char m_Buffer[BUFFER_SIZE] = {};
};

// Format detectors: true when the file's significant parts were fed.
bool digestMz(DigestSession& s);
bool digestElf(DigestSession& s);
bool digestDosDriver(DigestSession& s);
bool digestLnk(DigestSession& s);
bool digestTrueType(DigestSession& s);
bool digestOle2(DigestSession& s);
bool digestChm(DigestSession& s);
bool digestZip(DigestSession& s);
bool digestRar(DigestSession& s);
bool digestInf(DigestSession& s);
bool digestDesktopIni(DigestSession& s);

}  // namespace ContentDigest

#endif
