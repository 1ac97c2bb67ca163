// Incremental digests behind one interface, printed as lower-case hex.
#ifndef LYR_LOG_HASH_H
#define LYR_LOG_HASH_H

#include <cstdint>

#include "log/md5.h"
#include "smartptr"

class Hash : public VXSmartObject {
public:
    enum Kind { KIND_MD5 = 0, KIND_CRC32 = 1 };

    virtual ~Hash() {}
    virtual void reset() = 0;
    virtual void update(const char* data, int length) = 0;
    virtual void finish() = 0;
    // Writes the digest as a NUL-terminated text: 33 bytes for MD5, 9 for CRC-32.
    virtual void toString(char* out) = 0;
    // Copies the other digest's state when it is of the same kind.
    virtual void assign(const Hash& other) = 0;
    virtual bool equals(const Hash& other) const = 0;

    int32_t kind() const { return m_Kind; }

protected:
    explicit Hash(int32_t kind) : m_Kind(kind) {}

private:
    int32_t m_Kind;
};

class Md5_Hash : public Hash {
public:
    // Starts as after reset().
    Md5_Hash();
    // Holds the finished digest of the string's bytes up to its terminator.
    explicit Md5_Hash(const char* text);

    void reset() override;
    void update(const char* data, int length) override;
    void finish() override;
    void toString(char* out) override;
    void assign(const Hash& other) override;
    bool equals(const Hash& other) const override;

    MD5_CTX* context() { return &m_Ctx; }
    const unsigned char* digest() const { return m_Ctx.digest; }
    void setDigest(const unsigned char digest[16]);

private:
    MD5_CTX m_Ctx;
};

class Crc32_Hash : public Hash {
public:
    // Starts as after reset().
    Crc32_Hash();
    explicit Crc32_Hash(const char* text);

    void reset() override;
    void update(const char* data, int length) override;
    void finish() override;
    void toString(char* out) override;
    void assign(const Hash& other) override;
    bool equals(const Hash& other) const override;

    void value(uint32_t& out) const { out = m_Value; }
    void setValue(uint32_t v) { m_Value = v; }

private:
    uint32_t m_Value;
};

#endif
