#pragma once
// Why a leg is in its overall and speed state: the verdicts of
// zkcore_leg/leg/verdicts.h (the rule that decided each), the leg's settings the
// speed rule compared, and the values of both nodes' reports the rules read,
// each with when it was reported and how old it is by the host clock.
//
// The document, in this order: "leg" (id), "text", "type", "now" (the host
// clock), "overall_state" {"state", "rule"}, "speed_state" {"state", "rule",
// "settings": {bandwidth_adaptation, bandwidth_adaptation_warn,
// bandwidth_adaptation_limit, down_speed, up_speed}, and when the ratios were
// compared "down_ratio", "up_ratio", "warn_cutoff", "limit_cutoff"}, then
// "reports": {"aggregator": ..., "bonder": ...}, each null for no report or
// {"reporter", "node", "last_reported", "age_seconds", "recent_speed",
// "values": {FIELD: {"value", "updated", "age_seconds"}}} for the fields
// state, flapping, up_state and adjusted_tx_rate. An age is whole seconds
// from the time given to now; null when the time is unknown.

#include <nlohmann/json.hpp>
#include <ostream>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::app {

nlohmann::ordered_json explain_leg(const zkcore::leg::Leg& leg, const zkcore::platform::Clock& clock);

}  // namespace zkcore::app
