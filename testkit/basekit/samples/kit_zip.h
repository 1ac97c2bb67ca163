// PKZIP archives written by the kit: local headers, central directory and
// end record, with stored or deflated entries (the kit's own encoder).
#ifndef LYR_KIT_ZIP_H
#define LYR_KIT_ZIP_H

#include <cstdint>
#include <string>
#include <vector>

namespace lyrkit {

enum class ZipMethod : uint16_t { Stored = 0, Deflated = 8 };

struct ZipEntryInfo {
    std::string name;
    ZipMethod method = ZipMethod::Stored;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t compressedSize = 0;
    size_t localOffset = 0;  // of the local header, within the archive's own bytes
    size_t dataOffset = 0;   // of the entry's data, within the archive's own bytes
};

class ZipWriter {
public:
    // baseOffset: the number of bytes that will precede the archive in its
    // file (the program of a self-extractor), so its recorded offsets count
    // from the start of that file.
    explicit ZipWriter(uint32_t baseOffset = 0) : m_Base(baseOffset) {}

    // Throws std::invalid_argument for an empty name or one over 65535
    // bytes, and std::length_error when the archive would pass 4 GiB.
    void add(const std::string& name, const std::string& data, ZipMethod method = ZipMethod::Deflated);

    // The archive: the entries, the central directory and the end record.
    std::string finish() const;

    const std::vector<ZipEntryInfo>& entries() const { return m_Entries; }

private:
    uint32_t m_Base;
    std::string m_Body;
    std::vector<ZipEntryInfo> m_Entries;
};

}  // namespace lyrkit

#endif
