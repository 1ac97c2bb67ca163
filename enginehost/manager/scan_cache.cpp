/*
 * Puts a Vet::Vetter behind the ScanCache interface, so that the scan server does not depend on
 * its header; calls are forwarded unchanged and exceptions pass through to the caller.
 */
#include "scan_cache.h"

#include "vet/vetter.h"

namespace {

class VetterCache : public ScanCache {
public:
    VetterCache(const std::string& dbPath, uint32_t options, Vet::BasesDate date, int16_t daysLimit)
        : m_Vetter(dbPath, options, date, daysLimit) {}
    bool lookup(const std::string& path, bool& keyed, bool mailObject) override {
        return m_Vetter.lookup(path, keyed, mailObject);
    }
    bool isChecked() override { return m_Vetter.isChecked(); }
    void store() override { m_Vetter.store(); }
    void remove() override { m_Vetter.remove(); }
    void close() override { m_Vetter.close(); }

private:
    Vet::Vetter m_Vetter;
};

}  // namespace

std::unique_ptr<ScanCache> makeScanCache(const std::string& dbPath, uint32_t options, uint8_t day, uint8_t month,
                                         uint16_t year, int16_t daysLimit) {
    // Day and month are both uint8_t, so swapping them here would still compile.
    return std::unique_ptr<ScanCache>(new VetterCache(dbPath, options, Vet::BasesDate{day, month, year}, daysLimit));
}
