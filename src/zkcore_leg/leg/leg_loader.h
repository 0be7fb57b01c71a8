#pragma once
// Loading many legs at once, with everything their live state reads: each
// leg as its most specific record, its bond, and both nodes' reports (as
// records of the status types of the loaded legs' types, the record a node
// reports for such a leg, with their reporting nodes). The per-instance
// caches of the loaded records are filled, so overall_state, speed_state and
// the other evaluations then issue no query, and answer exactly as a leg
// loaded on its own would.
//
// Four queries whatever the number of legs: the legs, their bonds, their
// reports, and the reporting nodes. A list of ids is sent in chunks (stores
// bound the number of parameters of one statement), so a list of more than
// kIdsPerQuery ids costs a few queries more.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zkcore_leg/leg/leg.h"

namespace zkcore::leg {

// Which legs: all of them, one bond's, or those with the given ids.
struct LegSelection {
  std::optional<std::int64_t> bond_id = std::nullopt;
  std::optional<std::vector<std::int64_t>> ids = std::nullopt;
  // Reads of each report only its id, its subtype rows' ids and the fields
  // the live state uses (kLiveStateReportFields); the others are read by
  // the report's load_deferred(), and before it is saved. The live-state
  // answers are the same; other fields of the reports read as their
  // defaults until then.
  bool live_state_only = false;
  // With live_state_only, the report fields read besides those of the live
  // state, for a caller that shows a few more.
  std::vector<std::string> also_read = {};
};

// The report fields that the live state (overall, speed, encryption and
// bypass state, in_bond, is_up) reads.
inline const std::vector<std::string> kLiveStateReportFields = {"leg",
                                                                "reporter",
                                                                "state",
                                                                "up_state",
                                                                "flapping",
                                                                "in_bond",
                                                                "in_bond_updated",
                                                                "adjusted_tx_rate",
                                                                "adjusted_tx_rate_updated"};

inline constexpr std::size_t kIdsPerQuery = 10000;

// The selected legs in id order. The records refer to `session`, which must
// outlive them.
std::vector<std::shared_ptr<Leg>> load_legs(platform::Session& session, const LegSelection& selection = {});

}  // namespace zkcore::leg
