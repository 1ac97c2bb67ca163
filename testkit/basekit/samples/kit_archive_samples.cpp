/*
 * Builds container samples as byte strings, wrapping the EICAR test file, clean text or other kit
 * samples in zips, a mail file, volumes and packed programs. Most zip samples add entries to a
 * ZipWriter and return what finish() gives. The encrypted and truncated ones then alter those
 * finished bytes, using the offsets the writer recorded for its entries. Content is fixed or comes
 * from a fixed seed, so repeated calls with the same arguments build from the same data.
 */
#include "kit_archive_samples.h"

#include <cstdio>

#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "kit_mbox.h"
#include "kit_mz.h"
#include "kit_packer.h"
#include "kit_zip.h"

namespace lyrkit {

std::string cleanText() {
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += "Line " + std::to_string(i) + " of a clean file of the Lyr test kit. Nothing to find here.\n";
    return text;
}

std::string longEntryName() {
    std::string name = "long";
    while (name.size() < 496) name += "-name";
    // Whole "-name" pieces overshoot: 4 + 99 * 5 = 499. Cutting back to 496 leaves exactly 500
    // characters once ".com" is added.
    name.resize(496);
    return name + ".com";
}

std::string eicarAndCleanZip() {
    ZipWriter zip;
    zip.add(kEicarEntryName, eicarTestFile(), ZipMethod::Deflated);
    zip.add(kCleanEntryName, cleanText(), ZipMethod::Stored);
    return zip.finish();
}

std::string twoInfectedZip() {
    ZipWriter zip;
    zip.add(kEicarEntryName, eicarTestFile(), ZipMethod::Deflated);
    zip.add(kCleanEntryName, cleanText(), ZipMethod::Stored);
    zip.add("eicar2.com", eicarTestFile(), ZipMethod::Stored);
    return zip.finish();
}

std::string protectedEntryZip() {
    ZipWriter zip;
    zip.add(kEicarEntryName, eicarTestFile(), ZipMethod::Stored);
    zip.add(kCleanEntryName, cleanText(), ZipMethod::Stored);
    std::string archive = zip.finish();
    // General-purpose flag bit 0 (encrypted) in the local header and in the
    // first central directory entry, whose offset the end record holds.
    const ZipEntryInfo& entry = zip.entries()[0];
    // Only the flag changes; the stored bytes stay plain. The entry is the first one added, which
    // is why index 0 here and the first central directory entry below mean the same file.
    archive[entry.localOffset + 6] = static_cast<char>(archive[entry.localOffset + 6] | 1);
    // The end record is 22 bytes long only without an archive comment; with one, this would point
    // into the wrong place.
    const size_t end = archive.size() - 22;
    size_t central = 0;
    // The offset is little-endian, so it is read from its highest byte down: 34 12 00 00 gives
    // 0x1234. The unsigned cast keeps bytes from 0x80 up from spreading sign bits over the result.
    for (int i = 3; i >= 0; --i) central = central << 8 | static_cast<unsigned char>(archive[end + 16 + i]);
    archive[central + 8] = static_cast<char>(archive[central + 8] | 1);
    return archive;
}

std::string corruptedEntryZip() {
    ZipWriter zip;
    zip.add("corrupted.exe", corruptedSample(), ZipMethod::Deflated);
    zip.add(kCleanEntryName, cleanText(), ZipMethod::Stored);
    return zip.finish();
}

std::string cureFailedZip() {
    ZipWriter zip;
    zip.add("curable.exe", curableSample(), ZipMethod::Deflated);
    return zip.finish();
}

std::string zipInZip() {
    ZipWriter inner;
    inner.add(kEicarEntryName, eicarTestFile(), ZipMethod::Deflated);
    ZipWriter outer;
    outer.add("inner.zip", inner.finish(), ZipMethod::Deflated);
    outer.add(kCleanEntryName, cleanText(), ZipMethod::Deflated);
    return outer.finish();
}

std::string longNameZip() {
    ZipWriter zip;
    zip.add(longEntryName(), eicarTestFile(), ZipMethod::Stored);
    return zip.finish();
}

std::string truncatedZip() {
    ZipWriter zip;
    zip.add(kCleanEntryName, cleanText(), ZipMethod::Deflated);
    zip.add(kEicarEntryName, eicarTestFile(), ZipMethod::Deflated);
    const ZipEntryInfo& cut = zip.entries().back();
    // Keeps everything up to half of the last entry's data: with data at 300 and 70 compressed
    // bytes, 335 bytes remain. The central directory and end record are lost too, so a reader has
    // only the local headers to go by. The clean entry comes first and stays whole.
    return zip.finish().substr(0, cut.dataOffset + cut.compressedSize / 2);
}

std::string selfExtractingSample() {
    // The writer and the stub must get the same size, since the zip is joined on directly behind
    // the program. At 1500 it begins beyond the first 1 KB that GetArchOffs searches.
    ZipWriter zip(kSfxStubSize);
    zip.add(kEicarEntryName, eicarTestFile(), ZipMethod::Deflated);
    return mzImage("Lyr test kit: self-extractor stand-in, it extracts nothing.", kSfxStubSize) + zip.finish();
}

std::string eicarMbox() { return mboxWithAttachment(kEicarEntryName, eicarTestFile()); }

std::vector<NamedBytes> multiVolumeSample(const std::string& baseName) {
    const std::vector<NamedBytes> entries = {{kCleanEntryName, cleanText()}, {kEicarEntryName, eicarTestFile()}};
    // Cut in the middle of the EICAR data, so only both volumes together hold it.
    const size_t cut = multiVolumeDataOffsets(entries)[1] + eicarTestFile().size() / 2;
    return multiVolumeArchive(baseName, entries, {cut});
}

std::string packedEicar() { return packProgram(eicarTestFile(), PackMethod::DeflatedScrambled); }

std::string packedClean() { return packProgram(cleanText(), PackMethod::Scrambled); }

std::string benchmarkZip(size_t entries, size_t bytesPerEntry) {
    ZipWriter zip;
    // The generator runs on across entries, so each one gets different noise, yet the same
    // arguments give the same data.
    uint32_t state = 0x4C59524B;
    for (size_t i = 0; i < entries; ++i) {
        std::string data;
        data.reserve(bytesPerEntry);
        // For 1000 bytes this is 750 of noise, leaving 250 for text; the division rounds down in
        // favour of noise.
        const size_t noise = bytesPerEntry - bytesPerEntry / 4;
        while (data.size() < noise) {
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the low bits of such a generator repeat after short
            // periods and would compress.
            data.push_back(char(state >> 16));
        }
        while (data.size() < bytesPerEntry) data += "entry " + std::to_string(i) + " of the throughput archive\n";
        // The last text line usually runs past the end and is trimmed here to the exact size.
        data.resize(bytesPerEntry);
        char name[32];
        std::snprintf(name, sizeof name, "data/entry%05zu.bin", i);
        zip.add(name, data, ZipMethod::Deflated);
    }
    return zip.finish();
}

}  // namespace lyrkit
