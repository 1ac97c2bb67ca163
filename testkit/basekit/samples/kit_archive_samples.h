// Container samples: zip archives written by the kit's zip writer, a
// self-extractor, a mail file, a two-volume archive and packed programs.
#ifndef LYR_KIT_ARCHIVE_SAMPLES_H
#define LYR_KIT_ARCHIVE_SAMPLES_H

#include <string>
#include <vector>

#include "kit_multivolume.h"

namespace lyrkit {

constexpr char kEicarEntryName[] = "eicar.com";
constexpr char kCleanEntryName[] = "readme.txt";
constexpr size_t kSfxStubSize = 1500;  // the self-extractor's program; its zip starts here

std::string cleanText();
std::string longEntryName();  // 500 characters

std::string eicarAndCleanZip();  // eicar.com deflated, readme.txt stored
std::string zipInZip();          // inner.zip (holding eicar.com) and readme.txt
std::string longNameZip();       // EICAR under a 500-character name
std::string truncatedZip();      // readme.txt, then eicar.com cut inside its data
std::string selfExtractingSample();
std::string eicarMbox();
std::vector<NamedBytes> multiVolumeSample(const std::string& baseName);
std::string twoInfectedZip();     // eicar.com (deflated), readme.txt, eicar2.com (stored)
std::string protectedEntryZip();  // eicar.com marked encrypted, and readme.txt
std::string corruptedEntryZip();  // corrupted.exe and readme.txt
std::string cureFailedZip();      // curable.exe: an entry the engine cannot write back
std::string packedEicar();  // deflated and scrambled
std::string packedClean();  // scrambled only

// A clean zip for throughput tests: `entries` deflated entries
// "data/entryNNNNN.bin" of `bytesPerEntry` bytes each, three quarters noise
// and one quarter text, so the archive is about 80% of the data's size.
std::string benchmarkZip(size_t entries, size_t bytesPerEntry);

}  // namespace lyrkit

#endif
