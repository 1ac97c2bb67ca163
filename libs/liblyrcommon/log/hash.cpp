/*
 * Puts MD5 and CRC-32 behind the Hash interface: data goes in through update, finish completes the
 * digest, and toString prints it. The constructors taking a string run reset, update and finish at
 * once. assign and equals look at kind() before casting, so a digest of the other kind is left out
 * of account.
 */
#include "log/hash.h"

#include <cstdio>
#include <cstring>

#include "log/crc32.h"

Md5_Hash::Md5_Hash() : Hash(KIND_MD5) {
    std::memset(&m_Ctx, 0, sizeof m_Ctx);
    reset();
}

Md5_Hash::Md5_Hash(const char* text) : Md5_Hash() {
    update(text, int(std::strlen(text)));
    finish();
}

void Md5_Hash::reset() { MD5Init(&m_Ctx); }

void Md5_Hash::update(const char* data, int length) {
    // Without this test a negative length would turn into a huge unsigned one.
    if (length > 0) MD5Update(&m_Ctx, data, unsigned(length));
}

void Md5_Hash::finish() { MD5Final(&m_Ctx); }

void Md5_Hash::toString(char* out) {
    out[0] = '\0';
    // Each round writes two bytes as four digits at offset 2 * i; the last, i = 14, fills offsets
    // 28 to 31 and puts the terminator at 32.
    for (int i = 0; i < 16; i += 2)
        std::sprintf(out + 2 * i, "%02x%02x", m_Ctx.digest[i], m_Ctx.digest[i + 1]);
}

void Md5_Hash::assign(const Hash& other) {
    if (other.kind() == KIND_MD5) m_Ctx = static_cast<const Md5_Hash&>(other).m_Ctx;
}

bool Md5_Hash::equals(const Hash& other) const {
    if (other.kind() != KIND_MD5) return false;
    return std::memcmp(m_Ctx.digest, static_cast<const Md5_Hash&>(other).m_Ctx.digest, 16) == 0;
}

void Md5_Hash::setDigest(const unsigned char digest[16]) { std::memcpy(m_Ctx.digest, digest, 16); }

Crc32_Hash::Crc32_Hash() : Hash(KIND_CRC32), m_Value(0) {}

Crc32_Hash::Crc32_Hash(const char* text) : Crc32_Hash() {
    update(text, int(std::strlen(text)));
    finish();
}

void Crc32_Hash::reset() { Crc32Reset(&m_Value); }

void Crc32_Hash::update(const char* data, int length) { Crc32Update(&m_Value, data, length); }

void Crc32_Hash::finish() {}

// No leading zeros are printed, so the length varies: 0x1a gives "1a".
void Crc32_Hash::toString(char* out) { std::sprintf(out, "%lx", static_cast<unsigned long>(m_Value)); }

void Crc32_Hash::assign(const Hash& other) {
    if (other.kind() == KIND_CRC32) m_Value = static_cast<const Crc32_Hash&>(other).m_Value;
}

bool Crc32_Hash::equals(const Hash& other) const {
    return other.kind() == KIND_CRC32 && static_cast<const Crc32_Hash&>(other).m_Value == m_Value;
}
