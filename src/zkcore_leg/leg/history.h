#pragma once
// How a leg's state history is made from the time-series buckets of its link
// state (see Leg::get_state_history).

#include <vector>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/services/group_by_time.h"

namespace zkcore::leg {

// Folds ten-minute buckets into intervals, in the order the buckets come: a
// bucket extends the interval before it when it has the same value and
// starts exactly TEN_MINUTES after that interval's last bucket; any other
// bucket starts a new interval (so buckets whose times decrease are never
// merged). An interval ends TEN_MINUTES after its last bucket. A bucket value
// that is a JSON text becomes the status as it is, any other value its JSON
// text ("true", "1"). Throws ValueError when an interval's end lies beyond a
// 64-bit number of seconds.
std::vector<StateInterval> fold_state_history(const std::vector<platform::TimeBucket>& buckets);

}  // namespace zkcore::leg
