// Benchmark reporter that keeps each run's adjusted real time by name, so a
// benchmark program can print ratios against a baseline measured in the
// same run. Only for programs linked with Google Benchmark.
#ifndef LYR_TESTSUPPORT_RATIO_REPORTER_H
#define LYR_TESTSUPPORT_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "measured / baseline: N.NNx" when both ran.
    void printRatio(const std::string& measured, const std::string& baseline) const {
        auto m = times.find(measured);
        auto b = times.find(baseline);
        if (m == times.end() || b == times.end() || b->second <= 0) return;
        std::printf("%s / %s: %.2fx\n", measured.c_str(), baseline.c_str(), m->second / b->second);
    }

    std::map<std::string, double> times;
};

}  // namespace testsupport

#endif
