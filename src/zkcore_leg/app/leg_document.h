#pragma once
// How legctl shows a leg: as the JSON document of `leg show` (and of `leg
// create` and `leg update`), the row of `leg list`, and their text forms.
//
// The document holds, in this order: "id" and every field of the leg's most
// specific type in declaration order (references as ids, secrets masked
// unless asked for, see secrets.h); "text" (the text form) and "type" (the
// type text, null for a leg without a subtype record); the live state:
// "is_enabled", "is_up", "in_bond", "overall_state", "speed_state",
// "encryption_state", "is_tunnel_bypassing", "allow_local_web_server_access";
// and "bonder_status" and "aggregator_status", each node's report summary or
// null when it has none.
//
// The leg should be loaded with its reports (lookups.h, or load_legs for
// many): the live state then costs no query.

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/status.h"

namespace zkcore::app {

// The type text of the leg, or no value for a leg without a subtype record.
std::optional<std::string> type_text_of(const zkcore::leg::Leg& leg);

// One node's report in brief: "reporter" (the node's id), "node" (its text
// form), "state", "flapping", "in_bond", "up_state", "tx_rate", "rx_rate",
// "adjusted_tx_rate", "recent_speed", "security_info" and "last_reported"
// (the latest of its timestamps); null for no report.
nlohmann::ordered_json report_summary(const zkcore::leg::LegStatus* report);

nlohmann::ordered_json leg_document(const zkcore::leg::Leg& leg, bool show_secrets);

// A row of `leg list`: "id", "type", "bond", "link_mode", "tunnel_port",
// "overall_state", "text".
nlohmann::ordered_json leg_row(const zkcore::leg::Leg& leg);

}  // namespace zkcore::app
