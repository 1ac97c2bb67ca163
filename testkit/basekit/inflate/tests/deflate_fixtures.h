// Deflate streams for the decoder's tests: made by the gzip and zip programs
// from generated data, or written bit by bit for malformed cases.
#ifndef LYR_KIT_DEFLATE_FIXTURES_H
#define LYR_KIT_DEFLATE_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace inflatetest {

using Bytes = std::vector<uint8_t>;

Bytes textData(size_t size);       // repetitive text with varying numbers
Bytes randomData(size_t size);     // incompressible, from a fixed seed
Bytes zeroData(size_t size);

// The raw deflate stream of `gzip -<level> -n` (header and trailer removed).
Bytes gzipRawDeflate(const Bytes& data, int level);

struct ZipMember {
    std::string name;
    int method = 0;
    uint32_t crc = 0;
    uint32_t size = 0;
    Bytes compressed;
};
// Archives the named files with `zip -<level>` and reads its members back
// through the central directory.
std::vector<ZipMember> zipMembers(const std::vector<std::pair<std::string, Bytes>>& files, int level);

// Block type of the first block of a raw stream (0 stored, 1 fixed, 2 dynamic).
int firstBlockType(const Bytes& raw);

// Writes bits first-bit-lowest, as deflate packs them.
class BitWriter {
public:
    void bits(uint32_t value, unsigned count);
    void code(uint32_t code, unsigned length);  // a Huffman code, first bit its highest
    void alignByte();
    void byte(uint8_t b);
    const Bytes& data() const { return m_Bytes; }

private:
    Bytes m_Bytes;
    unsigned m_Used = 8;
};

// The fixed code of a literal/length symbol and of a distance symbol.
void fixedLiteral(BitWriter& w, unsigned symbol);
void fixedDistance(BitWriter& w, unsigned symbol);

}  // namespace inflatetest

#endif
