// Benchmark reporter that keeps each run's time and counters by name, so a
// benchmark program can print ratios against a baseline measured in the
// same run, and its RATIO lines (ratio_line.h). Only for programs linked
// with Google Benchmark.
#ifndef LYR_TESTSUPPORT_RATIO_REPORTER_H
#define LYR_TESTSUPPORT_RATIO_REPORTER_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testsupport/ratio_line.h"

namespace testsupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: the RATIO lines must start their lines.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            Measured& m = measured[run.benchmark_name()];
            m.seconds = run.real_accumulated_time / double(run.iterations);
            for (const auto& counter : run.counters) m.counters[counter.first] = counter.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "measured / baseline: N.NNx" when both ran (names as seconds() takes them).
    void printRatio(const std::string& measured, const std::string& baseline) const {
        const double m = seconds(measured);
        const double b = seconds(baseline);
        if (m <= 0 || b <= 0) return;
        std::printf("%s / %s: %.2fx\n", measured.c_str(), baseline.c_str(), m / b);
    }

    // Seconds per iteration of a run, by its full name or by the name it was
    // registered under (before the first '/': "BM_Md5" for
    // "BM_Md5/iterations:3"); 0 when it did not run or failed.
    double seconds(const std::string& name) const {
        const Measured* m = find(name);
        return m != nullptr ? m->seconds : 0;
    }

    // A counter of a run; 0 when missing.
    double counter(const std::string& name, const std::string& key) const {
        const Measured* m = find(name);
        if (m == nullptr) return 0;
        auto c = m->counters.find(key);
        return c != m->counters.end() ? c->second : 0;
    }

    // The RATIO line of the time of `measuredRun` over that of `baselineRun`.
    void printRatioLine(const std::string& bench, const std::string& what, const std::string& measuredRun,
                        const std::string& baselineRun, const std::string& kind) const {
        const double b = seconds(baselineRun);
        testsupport::printRatioLine(bench, what, b > 0 ? seconds(measuredRun) / b : 0, kind);
    }

    std::map<std::string, double> times;

private:
    struct Measured {
        double seconds = 0;
        std::map<std::string, double> counters;
    };

    const Measured* find(const std::string& name) const {
        auto exact = measured.find(name);
        if (exact != measured.end()) return &exact->second;
        const Measured* found = nullptr;
        for (const auto& entry : measured) {
            if (entry.first.compare(0, name.size(), name) != 0 || entry.first.size() <= name.size() ||
                entry.first[name.size()] != '/')
                continue;
            if (found != nullptr) return nullptr;  // ambiguous: the caller must give the full name
            found = &entry.second;
        }
        return found;
    }

    std::map<std::string, Measured> measured;
};

}  // namespace testsupport

#endif
