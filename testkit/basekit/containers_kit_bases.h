// The kit's container bases: one base file whose container tables name the
// kit's container modules (the PKZIP archiver, the mail-base extractor and
// the reader of the kit's multi-volume archives in table 7, the packer of
// the kit's packed format in table 6; they import the deflate decoder and
// the CRC-32 modules of list 0), meant to be loaded after the kit's
// object-processing base, which supplies the entry points and the test
// file's detection.
#ifndef LYR_BASEKIT_CONTAINERS_KIT_BASES_H
#define LYR_BASEKIT_CONTAINERS_KIT_BASES_H

#include <string>

#include "base_writer.h"
#include "objproc_kit_bases.h"

namespace basekit {

constexpr char kContainersBaseFile[] = "containers.oxm";
constexpr char kZipArchiverName[] = "PKZIP";
constexpr char kMailExtractorName[] = "Mail.Mbox";
constexpr char kKitPackerName[] = "LyrPack";
constexpr char kVolumesArchiverName[] = "LyrVolumes";

// The base file's contents; module objects are read from moduleDir. Throws
// std::runtime_error when one is missing.
BaseContents containersKitBase(const std::string& moduleDir);

// Writes the object-processing base, the container base and the set file
// "oxr.set" naming both into folder; returns the set file's path. Throws
// std::runtime_error on failure.
std::string writeContainersKitSet(const std::string& folder, const std::string& moduleDir);

}  // namespace basekit

#endif
