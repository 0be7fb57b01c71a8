/*
 * Clips each interval to the period, drops what is left empty and stretches the last survivor to
 * the period's end.
 */
#include "zkcore_leg/app/state_history_period.h"

#include <algorithm>

namespace zkcore::app {

std::vector<zkcore::leg::StateInterval> intervals_in_period(const std::vector<zkcore::leg::StateInterval>& intervals,
                                                            std::int64_t start, std::int64_t end) {
  std::vector<zkcore::leg::StateInterval> out;
  for (const zkcore::leg::StateInterval& interval : intervals) {
    zkcore::leg::StateInterval cut{std::max(interval.start, start), std::min(interval.end, end), interval.status};
    if (cut.start < cut.end) out.push_back(std::move(cut));
  }
  // Relies on the input being in time order; gaps between earlier intervals stay gaps.
  if (!out.empty()) out.back().end = end;
  return out;
}

}  // namespace zkcore::app
