/*
 * Provides the host's local wall-clock time, through LocalNow, as a Clock.
 */
#include "serving/clock.h"

#include "platform/platform.h"

namespace veltra {

LocalDateTime SystemClock::Now() const { return LocalNow(); }

}  // namespace veltra
