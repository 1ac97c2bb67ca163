// Engine options an EngineObject carries and the result flags object
// processing leaves in it (the work area's _RFlags holds those of the
// current entry and is merged into the object's).
#ifndef LYR_CORE_OBJECT_FLAGS_H
#define LYR_CORE_OBJECT_FLAGS_H

#include <cstdint>

namespace objopt {
constexpr uint32_t kModeMask = 0xF;
constexpr uint32_t kModePrograms = 0;       // files _IsProgram accepts
constexpr uint32_t kModeSurePrograms = 1;   // files it answers with bit 0
constexpr uint32_t kModeEveryFile = 2;
constexpr uint32_t kModeIncluded = 3;       // names matching an inclusion mask
constexpr uint32_t kSkipExcluded = 0x10;
constexpr uint32_t kOpenOnly = 0x100;
constexpr uint32_t kSelfExtracting = 0x400;
constexpr uint32_t kCureModeMask = 0xF000;
constexpr uint32_t kCureReportOnly = 0x1000;
constexpr uint32_t kCureCure = 0x2000;
constexpr uint32_t kCureDelete = 0x3000;
constexpr uint32_t kUnpack = 0x10000;
constexpr uint32_t kArchives = 0x20000;
constexpr uint32_t kHeuristics = 0x40000;
constexpr uint32_t kWholeFile = 0x80000;
constexpr uint32_t kMailBases = 0x400000;
constexpr uint32_t kPlainMail = 0x800000;
constexpr uint32_t kReportModules = 0x1000000;
constexpr uint32_t kKeepArchiveDelete = 0x4000000;
constexpr uint32_t kNoEmbedded = 0x8000000;
constexpr uint32_t kEveryEntry = 0x10000000;
constexpr uint32_t kPartialAtOnce = 0x20000000;
constexpr uint32_t kSavePages = 0x40000000;
}  // namespace objopt

namespace objflag {
constexpr uint32_t kInfected = 0x1;
constexpr uint32_t kCured = 0x2;
constexpr uint32_t kSuspicious = 0x4;
constexpr uint32_t kWarning = 0x8;
constexpr uint32_t kCureFailed = 0x10;
constexpr uint32_t kBaseFlag = 0x20;
constexpr uint32_t kCureUnknown = 0x40;
constexpr uint32_t kNotExamined = 0x80;
constexpr uint32_t kDeleteRequested = 0x100;
constexpr uint32_t kDeleted = 0x200;
constexpr uint32_t kContainerBit = 0x400;
constexpr uint32_t kBaseWriteFailed = 0x4000;
constexpr uint32_t kWorkFileFailed = 0x8000;
constexpr uint32_t kObjectIoFailed = 0x10000;
constexpr uint32_t kUnknownKind = 0x200000;
constexpr uint32_t kOpenedOnly = 0x400000;
constexpr uint32_t kReportedNotCured = 0x800000;
constexpr uint32_t kContainer = 0x1000000;
constexpr uint32_t kArchive = 0x4000000;
}  // namespace objflag

// The host's decision about an infected object.
enum class CureDecision { None, Cure, Delete, HostDealt };

#endif
