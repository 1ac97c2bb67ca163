// Scans of the kit's samples, as they are and with bytes changed, report the
// same through the table-4 index as through trying every entry in turn.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/signature_match.h"
#include "kit_file_samples.h"
#include "kit_sample_set.h"
#include "recording_engine.h"

namespace {

struct Report {
    uint32_t answer;
    ScanResult result;
    std::vector<std::pair<int, std::string>> events;
};

bool operator==(const Report& a, const Report& b) {
    return a.answer == b.answer && a.result.flags == b.result.flags && a.result.infected == b.result.infected &&
           a.result.cured == b.result.cured && a.result.warnings == b.result.warnings &&
           a.result.suspicious == b.result.suspicious && a.events == b.events;
}

Report scan(RecordingEngine& engine, const std::string& path, uint32_t options, bool indexed) {
    useFileMatchIndex(indexed);
    engine.events.clear();
    Report report;
    report.answer = engine.scanFile(path.c_str(), options, &report.result);
    report.events = engine.events;
    useFileMatchIndex(true);
    return report;
}

TEST(MatchingIndex, KitSamplesScanAlikeWithAndWithoutTheIndex) {
    LoadedEngine<> loaded;
    const uint32_t optionSets[] = {0, LYRAV_HEURISTIC, LYRAV_ARCHIVES | LYRAV_PACKED | LYRAV_SFX | LYRAV_MAIL_BASES |
                                                           LYRAV_MAIL | LYRAV_HEURISTIC};
    std::mt19937 rng(48);
    int samples = 0, detections = 0;
    for (const lyrkit::Sample& sample : lyrkit::kitSamples()) {
        // The sample itself, then copies with a few bytes of its head changed;
        // the slow sample with few rounds and unchanged (a changed byte could
        // make its round count huge).
        const bool slow = sample.fileName == "slow.exe";
        for (int variant = 0; variant < (slow ? 1 : 8); ++variant) {
            std::string content = slow ? lyrkit::slowSample(20) : sample.content;
            if (variant > 0 && !content.empty())
                for (int flips = 0; flips < variant; ++flips)
                    content[rng() % std::min<size_t>(content.size(), 4096)] ^= char(1 + rng() % 255);
            const std::string path = loaded.bases.sample("v" + std::to_string(variant) + "_" + sample.fileName);
            testsupport::writeFile(path, content);
            for (uint32_t options : optionSets) {
                Report linear = scan(loaded.engine, path, options, false);
                Report indexed = scan(loaded.engine, path, options, true);
                EXPECT_TRUE(indexed == linear) << sample.fileName << " variant " << variant << " options " << options;
                if (linear.result.flags & LYRAV_R_INFECTED) ++detections;
            }
            ++samples;
        }
    }
    EXPECT_GT(samples, 100);
    EXPECT_GT(detections, 20);
}

}  // namespace
