// Whole seconds of the system clock, as the queue and the file cache stamp
// their records; tests replace the source.
#ifndef LYRMONITOR_QUEUE_QUEUECLOCK_H
#define LYRMONITOR_QUEUE_QUEUECLOCK_H

#include <cstdint>

namespace QueueClock {

using Source = int32_t (*)();

int32_t now();
// Replaces the source; null puts the system clock back.
void setSource(Source source);

}  // namespace QueueClock

#endif
