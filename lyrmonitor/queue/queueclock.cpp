/*
 * Returns whole seconds from a replaceable function, or from std::time while none is set.
 */
#include "queue/queueclock.h"

#include <ctime>

namespace QueueClock {

namespace {
Source g_Source = nullptr;
}

int32_t now() { return g_Source != nullptr ? g_Source() : int32_t(std::time(nullptr)); }

void setSource(Source source) { g_Source = source; }

}  // namespace QueueClock
