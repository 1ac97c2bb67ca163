/*
 * Builds the deflate streams that the tests feed to the decoder, in two ways. Generated data goes
 * through the gzip or zip program in a temporary directory, and the container around the result is
 * taken apart here with little-endian reads. Exact or malformed streams are written through
 * BitWriter instead, with fixedLiteral and fixedDistance supplying the codes of fixed blocks. A
 * failed command or an unexpected container throws, so a test does not go on with a wrong stream.
 */
#include "deflate_fixtures.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "testsupport/tempdir.h"

namespace inflatetest {

namespace {

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

uint32_t le16(const Bytes& b, size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("fixture: short read");
    return b[at] | (b[at + 1] << 8);
}
uint32_t le32(const Bytes& b, size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture: failed: " + command);
}

}  // namespace

Bytes textData(size_t size) {
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + ": the quick brown fox jumps over the lazy dog\n";
    text.resize(size);
    return asBytes(text);
}

Bytes randomData(size_t size) {
    // The standard fixes this generator's output for a given seed, so the bytes are the same on
    // every run and platform.
    std::mt19937 rng(20261217);
    Bytes b(size);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

Bytes zeroData(size_t size) { return Bytes(size, 0); }

Bytes gzipRawDeflate(const Bytes& data, int level) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("in"), asString(data));
    run("gzip -" + std::to_string(level) + " -n -c '" + dir.file("in") + "' > '" + dir.file("in.gz") + "'");
    Bytes gz = asBytes(testsupport::readFile(dir.file("in.gz")));
    // 18 bytes are the 10-byte fixed header plus the 8-byte trailer, the least a gzip file can
    // hold.
    if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[2] != 8) throw std::runtime_error("fixture: not gzip");
    const uint8_t flags = gz[3];
    size_t at = 10;
    if (flags & 4) at += 2 + le16(gz, at);  // extra field
    // The name comes before the comment when both are present, so the order of the two flags
    // matters. Each is skipped up to and including its zero byte.
    for (int bit : {8, 16})                 // name, comment
        if (flags & bit) {
            while (at < gz.size() && gz[at] != 0) ++at;
            ++at;
        }
    if (flags & 2) at += 2;  // header check
    if (at + 8 > gz.size()) throw std::runtime_error("fixture: bad gzip header");
    // The trailer ends with the input size modulo 2^32, which shows that gzip saw all of the data.
    if (le32(gz, gz.size() - 4) != uint32_t(data.size())) throw std::runtime_error("fixture: gzip size");
    return Bytes(gz.begin() + at, gz.end() - 8);
}

std::vector<ZipMember> zipMembers(const std::vector<std::pair<std::string, Bytes>>& files, int level) {
    testsupport::TempDir dir;
    std::string names;
    for (const auto& f : files) {
        testsupport::writeFile(dir.file(f.first), asString(f.second));
        names += " '" + f.first + "'";
    }
    run("cd '" + dir.path().string() + "' && zip -q -X -" + std::to_string(level) + " out.zip" + names);
    Bytes zip = asBytes(testsupport::readFile(dir.file("out.zip")));

    // The end record takes at least 22 bytes and a comment may follow it, so the search starts 22
    // bytes from the end and moves back one byte at a time.
    size_t end = zip.size() < 22 ? std::string::npos : zip.size() - 22;
    while (end != std::string::npos && le32(zip, end) != 0x06054b50) end = end == 0 ? std::string::npos : end - 1;
    if (end == std::string::npos) throw std::runtime_error("fixture: no end record");
    const uint32_t count = le16(zip, end + 10);
    size_t at = le32(zip, end + 16);
    std::vector<ZipMember> members;
    for (uint32_t i = 0; i < count; ++i) {
        if (le32(zip, at) != 0x02014b50) throw std::runtime_error("fixture: bad central header");
        ZipMember m;
        m.method = int(le16(zip, at + 10));
        m.crc = le32(zip, at + 16);
        const uint32_t csize = le32(zip, at + 20);
        m.size = le32(zip, at + 24);
        const uint32_t nameLen = le16(zip, at + 28);
        const uint32_t skip = nameLen + le16(zip, at + 30) + le16(zip, at + 32);
        const uint32_t local = le32(zip, at + 42);
        m.name.assign(zip.begin() + at + 46, zip.begin() + at + 46 + nameLen);
        // The local header has its own name and extra lengths, and its extra field may differ in
        // size from the central one, so both are read again here.
        const size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        if (data + csize > zip.size()) throw std::runtime_error("fixture: member outside the archive");
        m.compressed.assign(zip.begin() + data, zip.begin() + data + csize);
        members.push_back(std::move(m));
        at += 46 + skip;
    }
    return members;
}

// Bit 0 is the final-block flag and bits 1 and 2 the type: 0x4B gives 0x25 after the shift, then
// 1, a fixed block.
int firstBlockType(const Bytes& raw) { return raw.empty() ? -1 : (raw[0] >> 1) & 3; }

void BitWriter::bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        // m_Used counts the bits taken in the last byte. It starts at 8, so the first bit written
        // opens a byte.
        if (m_Used == 8) {
            m_Bytes.push_back(0);
            m_Used = 0;
        }
        m_Bytes.back() |= uint8_t(((value >> i) & 1u) << m_Used);
        ++m_Used;
    }
}

void BitWriter::code(uint32_t code, unsigned length) {
    // Goes from the highest bit down, the reverse of bits(): code(1, 2) writes 0 and then 1.
    for (unsigned i = length; i-- > 0;) bits((code >> i) & 1u, 1);
}

// Only marks the last byte as full, so repeated calls add nothing.
void BitWriter::alignByte() { m_Used = 8; }

void BitWriter::byte(uint8_t b) {
    alignByte();
    m_Bytes.push_back(b);
}

// Symbols 286 and 287 get their codes too, although no valid stream uses them; 'a' (97) becomes
// 0x91 in 8 bits.
void fixedLiteral(BitWriter& w, unsigned symbol) {
    if (symbol < 144)
        w.code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.code(symbol - 256, 7);
    else
        w.code(0xC0 + symbol - 280, 8);
}

void fixedDistance(BitWriter& w, unsigned symbol) { w.code(symbol, 5); }

}  // namespace inflatetest
