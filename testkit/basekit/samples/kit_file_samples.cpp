/*
 * Builds the file samples by appending a text marker to one clean MZ program, and undoes the
 * curable one. The curable and warning samples share a marker layout that also records the clean
 * length, and the cure checks that layout by fixed offsets from the end of the file.
 */
#include "kit_file_samples.h"

#include <cstring>

#include "kit_mz.h"
#include "kit_sample_bytes.h"

namespace lyrkit {

const char kCurableMarkerHead[] = "LYRKIT-TESTMARK-CURABLE:";
const char kCurableMarkerBody[] = "harmless appended test marker.\r\n";
const char kWarningMarkerBody[] = "harmless MODIFIED test marker.\r\n";
const char kCurableMarkerTrailer[] = "LYR!";
const char kSuspiciousMarker[] = "LYRKIT-TESTMARK-SUSPICIOUS:harmless heuristic test marker.\r\n";
const char kCorruptedMarker[] = "LYRKIT-TESTMARK-CORRUPTED:harmless damaged-file test marker.\r\n";
const char kSlowMarker[] = "LYRKIT-TESTMARK-SLOW:harmless slow test marker.\r\n";

// The cure compares at offsets 0, 24, 56 and 60 with literal lengths, so a changed marker text
// must keep these sizes.
static_assert(sizeof kCurableMarkerHead - 1 == 24, "marker head");
static_assert(sizeof kCurableMarkerBody - 1 == 32 && sizeof kWarningMarkerBody == sizeof kCurableMarkerBody,
              "marker body");
static_assert(24 + 32 + 4 + sizeof kCurableMarkerTrailer - 1 == kCurableMarkerSize, "marker size");

namespace {

std::string markerWithBody(const char* body, uint32_t cleanLength) {
    std::string marker = kCurableMarkerHead;
    marker += body;
    putLe32(marker, cleanLength);
    marker += kCurableMarkerTrailer;
    return marker;
}

}  // namespace

std::string cleanProgram() { return mzImage("Lyr test kit: clean sample program.", 1024); }

std::string curableMarker(uint32_t cleanLength) { return markerWithBody(kCurableMarkerBody, cleanLength); }

std::string curableSample() {
    const std::string clean = cleanProgram();
    return clean + curableMarker(uint32_t(clean.size()));
}

std::string warningSample() {
    const std::string clean = cleanProgram();
    return clean + markerWithBody(kWarningMarkerBody, uint32_t(clean.size()));
}

std::string suspiciousSample() { return cleanProgram() + kSuspiciousMarker; }

std::string corruptedSample() { return cleanProgram() + kCorruptedMarker; }

// The count follows the marker as four bytes, lowest first: 120000 is appended as C0 D4 01 00.
std::string slowSample(uint32_t rounds) {
    std::string file = cleanProgram() + kSlowMarker;
    for (int i = 0; i < 4; ++i) file += static_cast<char>(rounds >> (8 * i));
    return file;
}

std::optional<std::string> cureCurableSample(const std::string& file) {
    // Keeps the subtraction below from wrapping on files shorter than a marker.
    if (file.size() < kCurableMarkerSize) return std::nullopt;
    const size_t at = file.size() - kCurableMarkerSize;
    if (file.compare(at, 24, kCurableMarkerHead) != 0 || file.compare(at + 24, 32, kCurableMarkerBody) != 0 ||
        file.compare(at + 60, 4, kCurableMarkerTrailer) != 0)
        return std::nullopt;
    // The recorded length must equal the marker's own offset: a 1088-byte sample has its marker at
    // 1024 and must record 1024. A marker moved onto another file of different length is refused.
    if (getLe32(file, at + 56) != at) return std::nullopt;
    // A file that is just a marker recording length 0 cures to an empty string, which differs from
    // the empty optional returned on refusal.
    return file.substr(0, at);
}

}  // namespace lyrkit
