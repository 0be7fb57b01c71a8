#pragma once
// A leg's state history as legctl and legctl serve give it in JSON: the leg,
// the period, each interval with its duration, and each state's share of the
// time.

#include <nlohmann/json.hpp>
#include <vector>

#include "zkcore_leg/leg/leg.h"

namespace zkcore::app {

// {"leg", "text", "start", "end", "intervals": [{"start", "end", "duration",
// "status"}], "time_in_state": [{"status", "seconds", "share"}]}; `end` is
// as the caller asked for it (null for "now").
nlohmann::ordered_json state_history_document(const zkcore::leg::Leg& leg, nlohmann::ordered_json start,
                                              nlohmann::ordered_json end,
                                              const std::vector<zkcore::leg::StateInterval>& intervals);

}  // namespace zkcore::app
