// The engine's messages to its host, complete. The core sends every one of
// them through the host's sink engineMessageCallback (declared with the
// linker's messages, which belong to this table) and takes the sink's int
// answer as the host's decision where the table gives the answer a meaning.
#ifndef LYR_CORE_ENGINE_MESSAGES_H
#define LYR_CORE_ENGINE_MESSAGES_H

#include "core/linker_messages.h"

namespace engine_message {

constexpr unsigned int kCureDecision = 263;        // infected: 0 leave, 1 cure, 2 delete, 7 done
constexpr unsigned int kLoadProgress = 264;        // data: LPS
constexpr unsigned int kCureFailedAsk = 266;       // answer 2: delete it
constexpr unsigned int kSectorImage = 267;         // answer: a 512-byte image or 0
constexpr unsigned int kExamine = 268;             // answer 17: skip it
constexpr unsigned int kNameLoaded = 272;          // data: the names-text line
constexpr unsigned int kBaseHeaderRead = 273;      // data: LPS; nonzero: do not load
constexpr unsigned int kBaseFinished = 274;        // data: LPS
constexpr unsigned int kMemoryMatch = 275;
constexpr unsigned int kObjectDone = 512;
constexpr unsigned int kInfected = 514;
constexpr unsigned int kCured = 515;
constexpr unsigned int kWarning = 516;
constexpr unsigned int kSuspicious = 517;
constexpr unsigned int kPacker = 518;
constexpr unsigned int kArchive = 519;
constexpr unsigned int kDeleted = 520;
constexpr unsigned int kContainerIncomplete = 521;
constexpr unsigned int kCureFailed = 522;
constexpr unsigned int kObjectStart = 523;
constexpr unsigned int kArchiveDone = 524;
constexpr unsigned int kEntryNameCheck = 525;
constexpr unsigned int kHeuristic = 528;
constexpr unsigned int kFlagWithoutDetection = 529;
constexpr unsigned int kExtract = 530;
constexpr unsigned int kUnpackedReady = 531;
constexpr unsigned int kUnpackStart = 532;
constexpr unsigned int kExtractStart = 533;
constexpr unsigned int kUnpackEnd = 576;
constexpr unsigned int kBeforeChecks = 577;
constexpr unsigned int kBeforeArchive = 782;
constexpr unsigned int kBeforeNested = 783;
constexpr unsigned int kCannotOpen = 1024;         // data: the path
constexpr unsigned int kMalformedBase = 1026;      // data: the path
constexpr unsigned int kEntryPointMissing = 1027;  // data: its name
constexpr unsigned int kModuleNotLinked = 1029;    // data: LPS
constexpr unsigned int kCheckSignature = 2048;     // data: the path; 0 valid
constexpr unsigned int kBaseSignatureBad = 2049;   // nonzero: load no further bases
constexpr unsigned int kSetSignatureBad = 2050;    // nonzero: do not read the set file
constexpr unsigned int kBaseOpenFailed = 2054;     // nonzero: try again
constexpr unsigned int kSetOpenFailed = 2055;      // nonzero: try again
constexpr unsigned int kSavePages = 4113;
constexpr unsigned int kUnpackFlushed = 4114;
constexpr unsigned int kExtractFlushed = 4115;
constexpr unsigned int kRecordMatched = 8192;
constexpr unsigned int kNextVolume = 12288;
constexpr unsigned int kPassword = 20480;

// Answers of kCheckSignature that mean the file is missing.
constexpr int kSignatureFileMissing = -1007;
constexpr int kSignatureFileUnreadable = -1011;

}  // namespace engine_message

#endif
