#pragma once
// The rows of the service's leg list (GET /v1/legs): those of `legctl leg
// list --json` (leg_view.h), with the live state of each leg, in a
// constant number of queries whatever the number of legs: the bulk load
// (zkcore_leg/leg/leg_loader.h), one for the legs of a space when asked,
// and one for the interfaces that the interface legs' text forms name.
// After the members of `leg list --json`, each row has "space" (the bond's
// space id), "bonder_reported" and "aggregator_reported" (when each node
// last reported, ISO-8601, null for none).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {

struct LegFilter {
  std::optional<std::int64_t> bond = std::nullopt;
  std::optional<std::int64_t> space = std::nullopt;
  // Only the legs in this overall state ("up", "down"...).
  std::optional<std::string> overall_state = std::nullopt;
};

nlohmann::ordered_json leg_rows(zkcore::platform::Session& session, const LegFilter& filter);

}  // namespace zkcore::app
