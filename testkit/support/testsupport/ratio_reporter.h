// Benchmark reporter that keeps each run's time and counters by name, so a
// benchmark program can print ratios against a baseline measured in the
// same run, and the RATIO lines `./suite bench --report` collects:
//     RATIO|<benchmark>|<what it compares>|<measured/baseline>|<baseline kind>
// with the kind "i386" when the baseline is built and run as the measured
// side is, or "native:TOOL" for a native tool. Only for programs linked
// with Google Benchmark.
#ifndef LYR_TESTSUPPORT_RATIO_REPORTER_H
#define LYR_TESTSUPPORT_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// LYR_BENCH_QUICK=1 asks for a short run (the report's default): fewer
// iterations, shorter minimum times, smaller sets where a program has them.
inline bool benchQuick() {
    const char* quick = std::getenv("LYR_BENCH_QUICK");
    return quick != nullptr && *quick != '\0' && std::strcmp(quick, "0") != 0;
}

// The value for a normal run, or for a quick one.
template <typename T>
T benchScale(T normal, T quick) {
    return benchQuick() ? quick : normal;
}

// One RATIO line; a plain note instead when the ratio is not a positive finite
// number (a side that did not run).
inline void printRatioLine(const std::string& bench, const std::string& what, double ratio, const std::string& kind) {
    if (!(ratio > 0) || ratio > 1e300) {
        std::printf("%s: no ratio for %s\n", bench.c_str(), what.c_str());
        return;
    }
    std::printf(ratio >= 0.1 ? "RATIO|%s|%s|%.3f|%s\n" : "RATIO|%s|%s|%.6f|%s\n", bench.c_str(), what.c_str(), ratio,
                kind.c_str());
    std::fflush(stdout);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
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

    // Prints "measured / baseline: N.NNx" when both ran.
    void printRatio(const std::string& measured, const std::string& baseline) const {
        auto m = times.find(measured);
        auto b = times.find(baseline);
        if (m == times.end() || b == times.end() || b->second <= 0) return;
        std::printf("%s / %s: %.2fx\n", measured.c_str(), baseline.c_str(), m->second / b->second);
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
