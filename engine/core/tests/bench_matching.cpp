// Matching throughput: a base of 10,000 file signatures (table 4) against
// 10,000 generated objects, about 1 in 100 carrying one of the signatures.
// The baseline prepares each object as processing does (pages copied, the
// entry type set, the prefix tables filled); the measured run also matches
// table 4. Prints objects per second and the ratio to the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base_calls.h"
#include "core/base_file.h"
#include "core/base_memory.h"
#include "core/base_work.h"
#include "core/calc_sum.h"
#include "core/record_fields.h"
#include "core/signature_fields.h"
#include "core/signature_match.h"
#include "testsupport/ratio_reporter.h"

// Has external linkage so that the engine can link to it, and answers 0 to every message.
int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

constexpr int kEntries = 10000;
constexpr int kObjects = 10000;
constexpr size_t kPagesSize = 3072;  // header, page A, page B
// Objects 0, 100, 200 and so on up to 9,900 carry a signature, 100 in all.
constexpr int kInfectedEvery = 100;

// What differs from one object to the next: the entry type as a single bit, and the bytes of the
// three pages in the order they have in the work area.
struct Object {
    uint8_t subType;
    std::vector<uint8_t> pages;
};

// Entries keep a pointer to this text and not a copy, so it has to exist as long as the base does.
const char kName[] = "Bench.Signature";

struct Setup {
    CBaseWork* core = nullptr;
    std::vector<Object> objects;
};

// Half the draws give bit 0 outright and the rest are spread over eight bits, so bit 0 comes up in
// 1/2 + 1/16 = 9/16 of them.
uint8_t typeBit(std::mt19937& random) {
    // Most entries are for the most common entry type.
    return random() % 2 ? 1 : static_cast<uint8_t>(1u << (random() % 8));
}

// Builds objects and base on the first call and returns the same ones afterwards. The fixed seed
// gives the same data in every run, which keeps results comparable.
Setup& setup() {
    static Setup s = [] {
        Setup made;
        std::mt19937 random(20261217);
        made.objects.resize(kObjects);
        for (Object& o : made.objects) {
            o.subType = typeBit(random);
            o.pages.resize(kPagesSize);
            for (uint8_t& b : o.pages) b = static_cast<uint8_t>(random());
        }
        installBaseCalls();
        made.core = BaseWork_New();
        BaseFile* base = baseFileNew(made.core);
        uint8_t* table = static_cast<uint8_t*>(engineAlloc(size_t(kEntries) * sig::file::kSize));
        for (int i = 0; i < kEntries; ++i) {
            uint8_t* e = table + size_t(i) * sig::file::kSize;
            // Between 3 and 12: the number of bytes the first sum covers.
            const uint8_t kind = static_cast<uint8_t>(3 + random() % 10);
            // Half of the first offsets are page starts (0, 1024 or 2048), the others lie anywhere
            // the summed bytes still fit. With 12 bytes the highest is 3059, which ends at 3071,
            // inside the 3072.
            const uint16_t offset1 = random() % 2 ? static_cast<uint16_t>((random() % 3) * 1024)
                                                  : static_cast<uint16_t>(random() % (kPagesSize - kind));
            const uint8_t length2 = static_cast<uint8_t>(10 + random() % 30);
            const uint16_t offset2 = static_cast<uint16_t>(random() % (kPagesSize - length2));
            e[0] = kind;
            writeU16(e + 1, offset1);
            // Random values in the two bytes at +3 and the sums at +6 and +13 leave the entry
            // without a deliberate match; those chosen below get real ones.
            writeU16(e + 3, static_cast<uint16_t>(random()));
            e[5] = typeBit(random);
            writeU32(e + 6, static_cast<uint32_t>(random()));
            e[10] = length2;
            writeU16(e + 11, offset2);
            writeU32(e + 13, static_cast<uint32_t>(random()));
            writeU16(e + 17, sig::kNoModule);
            storePointer(e + 19, kName);
            // Every hundredth object carries the signature of one entry.
            if (i < kObjects / kInfectedEvery) {
                // Entry 7 goes with object 700. The offsets and lengths drawn above stay; the type
                // bit, the two leading bytes and both sums are taken from the object, so that
                // every test of the entry holds for it.
                const Object& o = made.objects[size_t(i) * kInfectedEvery];
                e[5] = o.subType;
                writeU16(e + 3, readU16(&o.pages[offset1]));
                writeU32(e + 6, CalcSum(&o.pages[offset1], kind));
                writeU32(e + 13, CalcSum(&o.pages[offset2], length2));
            }
        }
        base->tables[4] = table;
        base->tableCounts[4] = kEntries;
        // The index is built from the table, so this comes after the entries and their count are
        // in place. Without a usable base the figures would mean nothing, hence the abort.
        if (!buildFileIndex(base) || made.core->bases.add(base) < 0) std::abort();
        return made;
    }();
    return s;
}

EngineObject g_object{};

// Puts one object into the work area. matchTable reads the pages, the type and the prefix sums
// from there, so this has to run before each match.
void prepareObject(CBaseWork* core, const Object& o) {
    WorkArea* area = core->workArea;
    // One copy fills header, page A and page B, which lie next to each other from offset 0.
    std::memcpy(area->header, o.pages.data(), kPagesSize);
    area->subType = o.subType;
    area->rFlags = 0;
    // After the copy, since the sums are taken over the new pages.
    fillPrefixSums(core);
}

void PrepareOnly(benchmark::State& state) {
    Setup& s = setup();
    prepareWorkArea(s.core, &g_object);
    for (auto _ : state) {
        for (const Object& o : s.objects) {
            prepareObject(s.core, o);
            // Uses one of the computed sums, so the compiler cannot drop the preparation as dead
            // work.
            benchmark::DoNotOptimize(s.core->data->prefixHeader[256]);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}

void PrepareAndMatch(benchmark::State& state) {
    Setup& s = setup();
    prepareWorkArea(s.core, &g_object);
    int found = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter shows the hits of one pass over the objects and does
        // not grow with the number of iterations.
        found = 0;
        for (const Object& o : s.objects) {
            prepareObject(s.core, o);
            if (matchTable(s.core, 4) != nullptr) ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
    state.counters["infected"] = found;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Built before the benchmarks run, so that generating the data does not fall into a
    // measurement.
    setup();
    benchmark::RegisterBenchmark("PrepareOnly", PrepareOnly)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PrepareAndMatch", PrepareAndMatch)->Unit(benchmark::kMillisecond);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A filter on the command line may leave one of the two out, and then there is no ratio to
    // print.
    if (reporter.times.count("PrepareOnly") && reporter.times.count("PrepareAndMatch")) {
        // Times are per iteration of all objects, in the unit set above.
        const double base = reporter.times["PrepareOnly"];
        const double full = reporter.times["PrepareAndMatch"];
        std::printf("objects per second, prepared and matched: %.0f\n", kObjects / (full / 1000.0));
        std::printf("objects per second, matching alone: %.0f\n", kObjects / ((full - base) / 1000.0));
        std::printf("PrepareAndMatch / PrepareOnly: %.2fx\n", full / base);
        testsupport::printRatioLine("bench_matching",
                                    "table 4 of 10,000 entries prepared and matched / prepared only",
                                    full / base, "i386");
    }
    return 0;
}
