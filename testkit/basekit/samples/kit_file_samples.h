// File samples of the test bases: a clean program, the curable sample (the
// clean program with the curable test marker appended), the warning sample
// (a damaged marker: its head matches, its body does not) and the
// suspicious sample (the heuristic test marker appended) and the corrupted
// sample (the damaged-file test marker appended).
#ifndef LYR_KIT_FILE_SAMPLES_H
#define LYR_KIT_FILE_SAMPLES_H

#include <cstdint>
#include <optional>
#include <string>

namespace lyrkit {

// The curable test marker: head, body, the clean part's length (LE uint32)
// and the trailer; 64 bytes in all, always the last bytes of the file.
extern const char kCurableMarkerHead[];     // 24 bytes
extern const char kCurableMarkerBody[];     // 32 bytes
extern const char kWarningMarkerBody[];     // 32 bytes, differs from the body
extern const char kCurableMarkerTrailer[];  // 4 bytes
constexpr size_t kCurableMarkerSize = 64;
extern const char kSuspiciousMarker[];
// Appended to the clean program, makes a file the bases report as corrupted.
extern const char kCorruptedMarker[];
// Appended to the clean program with a 32-bit round count after it: the
// bases spend that many rounds on the file, yielding to the host in each.
extern const char kSlowMarker[];
constexpr uint32_t kSlowRounds = 120000;  // about a second

std::string cleanProgram();
std::string curableMarker(uint32_t cleanLength);
std::string curableSample();
std::string warningSample();
std::string suspiciousSample();
std::string corruptedSample();
std::string slowSample(uint32_t rounds = kSlowRounds);

// The cure the file module performs: the clean part when the file ends in a
// well-formed curable marker whose recorded length matches, else nothing.
std::optional<std::string> cureCurableSample(const std::string& file);

}  // namespace lyrkit

#endif
