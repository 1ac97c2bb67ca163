// An event that throws in the middle of an archive leaves nothing open and
// nothing pointing into the abandoned scan.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kit_archive_samples.h"
#include "objproc_kit_bases.h"
#include "recording_engine.h"
#include "testsupport/tempdir.h"

namespace {

// Throws from the event callback during scans of a multi-volume archive, then checks that the
// descriptor count is back where it was and the engine is ready again. An undisturbed scan first
// counts the events, so that later scans can throw at a chosen one. A last scan without a callback
// must find the same infection.
TEST(HostException, AThrowDuringAMultiVolumeArchiveClosesItsVolumes) {
    LoadedEngine<> loaded;
    RecordingEngine& engine = loaded.engine;
    std::string first;
    for (const auto& [name, content] : lyrkit::multiVolumeSample("parts")) {
        testsupport::writeFile(loaded.bases.sample(name), content);
        if (first.empty()) first = loaded.bases.sample(name);
    }
    ScanResult normal;
    engine.scanFile(first.c_str(), LYRAV_ARCHIVES, &normal);
    ASSERT_EQ(normal.infected, std::vector<std::string>{basekit::kEicarName});
    const size_t events = engine.events.size();
    ASSERT_GE(events, 2u);

    const int descriptors = openDescriptorCount();
    for (int scan = 0; scan < 20; ++scan) {
        // Counts from 1, as seen does: with 6 events, scans 0 to 5 throw at events 1 to 6 and scan
        // 6 starts over at event 1.
        const size_t throwAt = 1 + scan % events;
        size_t seen = 0;
        engine.onEvent = [&](int, const std::string&) {
            if (++seen == throwAt) throw std::runtime_error("stop");
        };
        EXPECT_THROW(engine.scanFile(first.c_str(), LYRAV_ARCHIVES), std::runtime_error) << "event " << throwAt;
        EXPECT_EQ(openDescriptorCount(), descriptors) << "event " << throwAt;
        EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
    }
    engine.onEvent = nullptr;
    ScanResult later;
    engine.scanFile(first.c_str(), LYRAV_ARCHIVES, &later);
    EXPECT_EQ(later.infected, std::vector<std::string>{basekit::kEicarName});
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

}  // namespace
