// The kit's complete signed bases directory, the suite's default test bases:
// the vendor file "oxr.vnd" listing the kit's extra keys, the three set
// files, and base files signed with the built-in key or with a key that
// only the vendor file lists.
//
//   oxr.set      main + containers + names   (the set scanners load by default)
//   oxr_ext.set  main + containers + names + extended
//   oxr_x.set    main + containers
//
// main carries the standard entry points and the detections of the kit's
// samples, containers the archiver, the mail extractor and the packer
// (both built-in key);
// names carries extra detection names (key A); extended is dated last
// (key B).
#ifndef LYR_BASEKIT_KIT_BASES_DIR_H
#define LYR_BASEKIT_KIT_BASES_DIR_H

#include <cstdint>
#include <string>
#include <vector>

#include "base_writer.h"

#include "containers_kit_bases.h"

namespace basekit {

constexpr char kKitMainBase[] = "kit_main.oxm";
constexpr char kKitContainersBase[] = "kit_containers.oxm";
constexpr char kKitNamesBase[] = "kit_names.oxm";
// The names the archiver and the mail extractor are reported under (the
// packer's is kKitPackerName).
constexpr const char* kKitArchiverName = kZipArchiverName;
constexpr const char* kKitMailName = kMailExtractorName;
constexpr char kKitExtendedBase[] = "kit_ext.oxm";
// The bases' release date lives in the UpdateDate attribute ("DDMMYYYY hhmm")
// of master.xml's first element: the extended base's date.
constexpr char kMasterXml[] = "master.xml";
constexpr char kKitSharedName[] = "Lyr.Test.EICAR";

// The full names the names base and the extended base bring, as composed.
// The names base also carries kKitSharedName, the main base's EICAR name:
// one name that two bases of the default set carry.
std::vector<std::string> kitNamesBaseNames();
std::vector<std::string> kitExtendedBaseNames();
// Their creation dates; the extended base is the newest of all.
BaseDate kitNamesBaseDate();
BaseDate kitExtendedBaseDate();

// The base file names of each set file, in order.
std::vector<std::string> kitSetBases(const std::string& setFile);

struct KitBasesOptions {
    // Never-matching file entries added to the main base (see
    // neverMatchingFileEntries), signed like the rest.
    uint32_t extraFileEntries = 0;
};

// Writes the whole directory (created when missing) with the kit's code
// modules from moduleDir. Throws std::runtime_error with the reason.
void writeKitBasesDirectory(const std::string& folder, const std::string& moduleDir,
                            const KitBasesOptions& options = {});
void writeMasterXml(const std::string& path);
std::string kitMasterUpdateDate();

// The module folder of this build.
std::string kitModuleDir();

}  // namespace basekit

#endif
