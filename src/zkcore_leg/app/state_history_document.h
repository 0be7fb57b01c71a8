#pragma once
// A leg's state history as legctl and legctl serve give it in JSON: the leg,
// the period, each interval of the period (see state_history_period.h) with
// its duration, and each state's share of the time.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "zkcore_leg/leg/leg.h"

namespace zkcore::app {

// {"leg", "text", "start", "end", "intervals": [{"start", "end", "duration",
// "status"}], "time_in_state": [{"status", "seconds", "share"}]}, the times
// in seconds since the epoch; `read`: the intervals as the leg module read
// them.
nlohmann::ordered_json state_history_document(const zkcore::leg::Leg& leg, std::int64_t start, std::int64_t end,
                                              const std::vector<zkcore::leg::StateInterval>& read);

}  // namespace zkcore::app
