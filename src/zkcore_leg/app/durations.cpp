/*
 * Picks the units by the size of the span and drops the remainder without rounding, so 7199
 * seconds read "1h 59m".
 */
#include "zkcore_leg/app/durations.h"

#include <fmt/format.h>

namespace zkcore::app {

std::string duration_text(std::int64_t seconds) {
  // The sign becomes a prefix: -125 gives "in 2m 5s".
  if (seconds < 0) return "in " + duration_text(-seconds);
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  if (seconds < 86400) return fmt::format("{}h {}m", seconds / 3600, seconds % 3600 / 60);
  return fmt::format("{}d {}h", seconds / 86400, seconds % 86400 / 3600);
}

}  // namespace zkcore::app
