/*
 * Reads the system clock, cut to the whole microseconds a Timestamp holds.
 */
#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::platform {

Timestamp SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace zkcore::platform
