/*
 * Prepares a scan driver for a run and sums the run up afterwards. startEngine copies the
 * settings, builds the engine, loads the bases and only then clears the counters and starts the
 * clock; setCountingConfig does the same without an engine. While the bases load, detection names
 * may come back through a C callback to onVirusName. finishStatistics relies on the start time
 * that either setup method has stored.
 */
#include "lyrscanner/driver/lyr_scanner.h"

#include <stdlib.h>
#include <unistd.h>

#include "lyrscanner/driver/scanner_engine.h"
#include "vet/vetter.h"

volatile sig_atomic_t scanStopRequested = 0;

namespace {

constexpr int16_t CACHE_DAYS_LIMIT = 30;

// The wrapper hands the names callback an int as its context; the driver's
// address fits in it on this 32-bit platform.
static_assert(sizeof(LyrScanner*) <= sizeof(int), "the names callback carries the driver in an int");

// Undoes the cast made in startEngine, where the driver's address travels through the wrapper as
// an int.
void namesTrampoline(const char* name, int context) {
    LyrScanner::virusListCallback(name, reinterpret_cast<LyrScanner*>(static_cast<intptr_t>(context)));
}

}  // namespace

int (*LyrScanner::loadAverages)(double* values, int count) = ::getloadavg;

// The first matching row wins, so the order of the table is the precedence: 0x24 gives 0x20, and
// 0x14 gives 0x4. A 0x1000 result becomes 0x1020, which also carries the cure-failed bit.
int statusOf(uint32_t flags) {
    static const struct {
        uint32_t test;
        int status;
    } ranks[] = {{0x20, 0x20},   {0x1000, 0x1020}, {0x8, 0x8},     {0x4, 0x4},     {0x80, 0x80},   {0x40, 0x40},
                 {0x200, 0x200}, {0x10, 0x10},     {0x100, 0x100}, {0x400, 0x400}, {0x800, 0x800}};
    if (flags == 0) return 0;
    for (const auto& rank : ranks)
        if ((flags & rank.test) != 0) return rank.status;
    // Flags with none of the listed bits, such as 0x2, count as infected and not as clean.
    return 0x4;
}

LyrScanner::LyrScanner() = default;

// Vetter and engine go first, while the settings and other members that the engine reaches through
// its owner still exist.
LyrScanner::~LyrScanner() {
    vetter.reset();
    engine.reset();
    settings.reset();
    visitedDirs.clear();
    virusNames.clear();
}

void LyrScanner::startEngine(const ScanSettings& given, LyrActions* objects, LyrActions* containers) {
    // reset(new ...) would build the new engine before freeing the old one, so the old one is
    // released in a step of its own.
    vetter.reset();
    engine.reset();  // the wrapper allows one instance per process
    settings.reset(new ScanSettings(given));
    engine.reset(new ScannerAvEngine(this));
    countingOnly = false;
    objectActions = objects;
    containerActions = containers;
    // Reads the settings through the driver, so they must be in place by now.
    engine->setBackupFolder();
    try {
        engine->loadBases(settings->basesPath.c_str(), static_cast<int>(reinterpret_cast<intptr_t>(this)),
                          settings->virusListFile.empty() ? nullptr : namesTrampoline, settings->baseSetVariant);
    } catch (const LyrAVerror& error) {
        if (error.code() == LYRAV_E_FILE_NOT_FOUND) throw Error{"Database files not found", 0};
        if (error.code() == LYRAV_E_DIR_NOT_FOUND) throw Error{"Directory not found", 0};
        // Bases this user may not read are there and may be sound.
        if (error.code() == LYRAV_E_PERMISSION) throw Error{"Permission denied", 0};
        throw Error{"Bases are corrupted", 2};
    }
    // The names are kept only to drop duplicates during the load.
    virusNames.clear();
    if (settings->vetterEnabled) {
        // The vetter needs the date of the bases, which is known only after a successful load.
        const LyrBasesInfo& info = engine->basesInfo();
        Vet::BasesDate date{static_cast<uint8_t>(info.day), static_cast<uint8_t>(info.month), info.year};
        vetter.reset(new Vet::Vetter(settings->vetterDbFile, settings->scanFlags, date, CACHE_DAYS_LIMIT));
    }
    m_Statistics = ScanStatistics();
    unscanned = 0;
    startTime = std::time(nullptr);
    visitedDirs.clear();
}

void LyrScanner::setCountingConfig(const ScanSettings& given) {
    settings.reset(new ScanSettings(given));
    m_Statistics = ScanStatistics();
    unscanned = 0;
    countingOnly = true;
    startTime = std::time(nullptr);
}

void LyrScanner::virusListCallback(const char* name, LyrScanner* scanner) {
    if (name == nullptr || scanner == nullptr) return;
    if (!scanner->virusNames.insert(name).second) return;
    scanner->onVirusName(name);
}

const LyrBasesInfo& LyrScanner::basesInfo() const {
    // Throws LyrAVerror, not the driver's own Error, so a handler for Error alone does not catch
    // it.
    if (!engine) throw LyrAVerror(LYRAV_E_NOT_READY);
    return engine->basesInfo();
}

void LyrScanner::sleep() { ::sleep(1); }

void LyrScanner::finishStatistics() {
    time_t elapsed = std::time(nullptr) - startTime;
    // At least one second is counted, which avoids a division by zero and covers a clock that was
    // set back. The division is in whole numbers: 1000 bytes in 3 seconds give 333.
    m_Statistics.scanTime = elapsed <= 0 ? 1 : static_cast<int32_t>(elapsed);
    m_Statistics.speed = static_cast<double>(m_Statistics.totalBytes / static_cast<uint64_t>(m_Statistics.scanTime));
}

std::string LyrScanner::describeScanError(const Error& error) {
    std::string text;
    switch (error.kind) {
    case 0:
    case 1:
    case 2:
        text = "Loading bases error";
        break;
    case 3:
        text = "Syntax error";
        break;
    case 4:
        text = "Vetter error";
        break;
    case 5:
        text = "Antivirus engine error";
        break;
    case 6:
        text = "Backup error";
        break;
    default:
        break;
    }
    // The detail follows without a space, as in "Syntax error(x)". An unknown kind leaves just the
    // bracketed detail, or an empty text.
    if (!error.detail.empty()) text += "(" + error.detail + ")";
    return text;
}
