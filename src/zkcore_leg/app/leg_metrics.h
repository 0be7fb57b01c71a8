#pragma once
// Every leg as metrics. The state set zkcore_leg_state has one gauge per leg
// and state, 1 for the state the leg is in and 0 for the others, so that an
// alert on a dead leg is one expression (zkcore_leg_state{state="down"} == 1).
// Beside it, what a dashboard needs to show why a leg is in its state: an
// info metric with the leg's text, and gauges of each node's report age and
// adjusted rate and of the ratios and cut-offs the speed verdict compared,
// each labelled by leg alone (join zkcore_leg_info on leg for the text).
// `legctl metrics` prints them and `legctl serve` answers them on /metrics.

#include <nlohmann/json.hpp>
#include <string>

#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {

// [{"leg", "bond", "type", "text", "overall_state", "reports": {"bonder",
// "aggregator"}, "speed"}] for every leg, in id order (the bulk load: a
// constant number of queries); a report is null when there is none, and
// speed null when the speed verdict compared nothing.
nlohmann::ordered_json leg_states(zkcore::platform::Session& session);

// `leg_states` in the Prometheus text exposition format.
std::string leg_state_exposition(const nlohmann::ordered_json& legs);

}  // namespace zkcore::app
