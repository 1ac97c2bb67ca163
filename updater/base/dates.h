// The date form of update indexes, "%d%m%Y %H%M", always read as UTC.
#pragma once

#include <ctime>

#include "base/vxstring.h"

namespace VXUPD {

bool isValidDateText(const STRING& text);
// Seconds since the epoch, the text taken as UTC; 0 when it does not parse.
time_t textToDate(const STRING& text);

}  // namespace VXUPD
