// The line every benchmark program ends with, one per ratio it measures,
// collected by `./suite bench --report`:
//     RATIO|<benchmark>|<what it compares>|<measured/baseline>|<baseline kind>
// with the kind "i386" when the baseline is built and run as the measured
// side is (in the same program, or a program of the suite), or "native:TOOL"
// for a native tool such as md5sum or gzip.
#ifndef LYR_TESTSUPPORT_RATIO_LINE_H
#define LYR_TESTSUPPORT_RATIO_LINE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// One RATIO line; a plain note instead when the ratio is not a positive
// finite number (a side that did not run).
inline void printRatioLine(const std::string& bench, const std::string& what, double ratio,
                           const std::string& kind) {
    if (!(ratio > 0) || ratio > 1e300) {
        std::printf("%s: no ratio for %s\n", bench.c_str(), what.c_str());
        return;
    }
    std::printf(ratio >= 0.1 ? "RATIO|%s|%s|%.3f|%s\n" : "RATIO|%s|%s|%.6f|%s\n", bench.c_str(), what.c_str(),
                ratio, kind.c_str());
    std::fflush(stdout);
}

}  // namespace testsupport

#endif
