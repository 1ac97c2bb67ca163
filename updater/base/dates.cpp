/*
 * Checks and converts index date texts through one strptime form shared by both functions.
 */
#include "base/dates.h"

#include <cstring>

namespace VXUPD {

namespace {
const char kDateForm[] = "%d%m%Y %H%M";
}

bool isValidDateText(const STRING& text) {
    if (text.empty()) return false;
    struct tm parts;
    std::memset(&parts, 0, sizeof parts);
    return ::strptime(text.c_str(), kDateForm, &parts) != nullptr;
}

time_t textToDate(const STRING& text) {
    struct tm parts;
    // The form has no seconds, so they stay zero: "02012024 1200" gives 1704196800.
    std::memset(&parts, 0, sizeof parts);
    if (::strptime(text.c_str(), kDateForm, &parts) == nullptr) return 0;
    return ::timegm(&parts);
}

}  // namespace VXUPD
