#pragma once
// A leg's state history over the period a person asked for. The leg module
// answers intervals of whole ten-minute buckets from the first point after
// the start to the newest point stored: the first may begin before the
// start, later ones may lie past an end in the past, and the last ends ten
// minutes after its bucket began however long ago that was. The state a
// point reports holds until a later point says otherwise, so over the
// period asked for the last state holds to its end: "time in each state"
// then covers the whole period from the first point, not only up to the
// last bucket.

#include <cstdint>
#include <vector>

#include "zkcore_leg/leg/leg.h"

namespace zkcore::app {

// `intervals` (in the leg module's order) cut to [start, end), those wholly
// outside left out, and the last one that remains ending at `end`.
std::vector<zkcore::leg::StateInterval> intervals_in_period(const std::vector<zkcore::leg::StateInterval>& intervals,
                                                            std::int64_t start, std::int64_t end);

}  // namespace zkcore::app
