// The kit's bases for object processing: one base file whose tables reach
// the kit's test samples (the test file, the curable, warning and suspicious
// samples and the infected boot image) and whose code modules are the
// object-processing modules (standard entry points, the appended-marker
// infection with its cure, the boot-record infection), and a set file that
// names it.
#ifndef LYR_BASEKIT_OBJPROC_KIT_BASES_H
#define LYR_BASEKIT_OBJPROC_KIT_BASES_H

#include <string>
#include <vector>

#include "base_writer.h"

namespace basekit {

// Names text of the base; the detections compose to these full names.
constexpr char kObjprocBaseFile[] = "objproc.oxm";
constexpr char kEicarName[] = "Lyr.Test.EICAR";
constexpr char kAppendedName[] = "Lyr.Test.Appended";
constexpr char kBootName[] = "Lyr.Test.Boot";
constexpr char kSuspiciousName[] = "Lyr.Test.Suspicious";

// Type bits the entry routines give the entries (see objproc_entries.c).
constexpr uint8_t kFileStartEntry = 0x01;
constexpr uint8_t kFileTailEntry = 0x02;
constexpr uint8_t kMasterBootEntry = 0x40;
constexpr uint8_t kBootRecordEntry = 0x80;

// The modules' places in the base's module lists.
constexpr int kEntryPointList = 0;

struct ObjprocBaseOptions {
    // The appended-marker entry uses a cure that claims success and changes
    // nothing (objproc_stubborn) instead of the real one.
    bool stubbornCure = false;
    // File entries after the kit's own that no object ever matches or warns
    // on, for measuring how scans cope with bases of a real size.
    uint32_t extraFileEntries = 0;
};

// `count` file entries that never match: a first check of kind 3 to 7 at the
// start of the header, page A or page B, and a second check past the work area.
std::vector<Bytes> neverMatchingFileEntries(uint32_t count, const std::vector<uint32_t>& names);

// The base file's contents; module objects are read from moduleDir (the
// kit's module build folder). Throws std::runtime_error when one is missing.
BaseContents objprocKitBase(const std::string& moduleDir, const ObjprocBaseOptions& options = {});

// Writes the base file and the set file "oxr.set" into folder; returns the
// set file's path. Throws std::runtime_error on failure.
std::string writeObjprocKitSet(const std::string& folder, const std::string& moduleDir,
                               const ObjprocBaseOptions& options = {});

}  // namespace basekit

#endif
