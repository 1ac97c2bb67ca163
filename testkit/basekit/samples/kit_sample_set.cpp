/*
 * Gathers the outputs of the sample builders into one list, each with a file name and a one-line
 * description, and writes such a list to disk. The contents are complete in memory before writing
 * starts, so a caller can first pick some of the samples. The main program does so, and also
 * passes a list of its own that holds a single benchmark archive.
 */
#include "kit_sample_set.h"

#include <cstdio>
#include <stdexcept>

#include "kit_archive_samples.h"
#include "kit_boot.h"
#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "kit_public_file.h"

namespace lyrkit {

// Builds everything anew on each call, the two 1.44 MB disk images included, so callers should
// keep the result.
std::vector<Sample> kitSamples() {
    std::vector<Sample> s = {
        {"eicar.com", "the 68-byte anti-virus test file", eicarTestFile()},
        {"curable.exe", "clean program with the curable test marker appended", curableSample()},
        {"curable-clean.exe", "the clean original of curable.exe", cleanProgram()},
        {"warning.exe", "clean program with a damaged curable marker (partial match)", warningSample()},
        {"suspicious.exe", "clean program with the heuristic test marker", suspiciousSample()},
        {"slow.exe", "clean program with the slow test marker: the bases spend a while on it, yielding", slowSample()},
        {"corrupted.exe", "clean program with the damaged-file test marker (reported corrupted)", corruptedSample()},
        {"boot-infected.img", "1.44 MB disk, MBR with the boot test marker", bootImageInfected()},
        {"boot-clean.img", "1.44 MB disk, the kit's clean MBR and the same partition table", bootImageClean()},
        {"eicar-and-clean.zip", "zip: eicar.com (deflated) and readme.txt (stored)", eicarAndCleanZip()},
        {"two-infected.zip", "zip: eicar.com, readme.txt and eicar2.com", twoInfectedZip()},
        {"protected-entry.zip", "zip: eicar.com marked encrypted (a protected entry), readme.txt", protectedEntryZip()},
        {"corrupted-entry.zip", "zip: corrupted.exe and readme.txt", corruptedEntryZip()},
        {"cure-failed.zip", "zip: curable.exe, which cannot be cured inside the archive", cureFailedZip()},
        {"zip-in-zip.zip", "zip: inner.zip holding eicar.com, and readme.txt", zipInZip()},
        {"long-name.zip", "zip: EICAR under a 500-character entry name", longNameZip()},
        {"truncated.zip", "zip cut inside the data of its second entry (eicar.com)", truncatedZip()},
        {"sfx-eicar.exe", "MZ program with a zip holding eicar.com appended", selfExtractingSample()},
        {"eicar-mail.mbox", "mbox: a clean message, then one with eicar.com as base64 attachment", eicarMbox()},
        {"eicar-packed.lpk", "EICAR packed in the kit's format (deflated, scrambled)", packedEicar()},
        {"clean-packed.lpk", "clean text packed in the kit's format (scrambled)", packedClean()},
    };
    // One call returns the volumes as pairs of file name and bytes, each becoming a list entry.
    // The first volume records the name of its successor, so the files must be written under
    // exactly these names to be found as a set.
    for (auto& [name, content] : multiVolumeSample("multivolume"))
        s.push_back({name, "two-volume archive in the kit's format: readme.txt and eicar.com across both", content});
    return s;
}

// Stops at the first sample that cannot be written; those before it stay in the folder. An empty
// list still creates the folder.
void writeSamples(const std::string& folder, const std::vector<Sample>& samples) {
    // Readable by all: users' scans of the samples find what root's find.
    if (!makePublicFolder(folder)) throw std::runtime_error("cannot create folder " + folder);
    for (const Sample& sample : samples) {
        const std::string target = folder + "/" + sample.fileName;
        if (!writePublicFile(target, sample.content)) throw std::runtime_error("cannot write " + target);
    }
}

}  // namespace lyrkit
