#pragma once
// Every leg's overall state as metrics: the gauge zkcore_leg_state with the
// labels leg, bond, type and state, 1 for the state the leg is in and 0 for
// the others (so that an alert on a dead leg is one expression,
// zkcore_leg_state{state="down"} == 1). `legctl metrics` prints it and
// `legctl serve` answers it on /metrics.

#include <nlohmann/json.hpp>
#include <string>

#include "zkcore_leg/platform/orm/session.h"

namespace legctl {

// [{"leg", "bond", "type", "overall_state"}] for every leg, in id order
// (the bulk load: a constant number of queries).
nlohmann::ordered_json leg_states(platform::Session& session);

// `leg_states` in the Prometheus text exposition format.
std::string leg_state_exposition(const nlohmann::ordered_json& legs);

}  // namespace legctl
