#pragma once
// Every leg as metrics. The state set zkcore_leg_state has one gauge per leg
// and state, 1 for the state the leg is in and 0 for the others, so that an
// alert on a dead leg is one expression (zkcore_leg_state{state="down"} == 1).
// Beside it, the number of legs in each state (zkcore_legs{state}, one
// series per state whatever the number of legs), and what a dashboard needs
// to show why a leg is in its state: an info metric with the leg's text,
// and gauges of each node's report age and adjusted rate and of the ratios
// and cut-offs the speed verdict compared, each labelled by leg alone (join
// zkcore_leg_info on leg for the text). `legctl metrics` prints them and
// `legctl serve` answers them on /metrics.
//
// The metrics are written from a snapshot of the legs' facts
// (leg_index.h), a piece at a time (LegExposition), so that the records of
// the fleet are never held and its whole exposition never made at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "zkcore_leg/app/leg_index.h"

namespace zkcore::app {

// A leg's metrics as `legctl metrics --json` shows them: {"leg", "bond",
// "type", "text", "overall_state", "reports": {"bonder", "aggregator"},
// "speed"}, a report {"age_seconds" (at `now`), "adjusted_tx_rate",
// "recent_speed"} or null when there is none, speed null when it compared
// nothing.
nlohmann::ordered_json sample_document(const LegFacts& leg, zkcore::platform::Timestamp now);

// The snapshot's legs in the Prometheus text exposition format, with the
// ages at `now`, a piece at a time: each family whole, in turn
// (zkcore_leg_state first, then zkcore_legs).
class LegExposition {
 public:
  LegExposition(std::shared_ptr<const LegSnapshot> snapshot, zkcore::platform::Timestamp now)
      : snapshot_(std::move(snapshot)), now_(now) {}

  // Appends the next piece (at most about a thousand legs' lines) to `out`;
  // false once everything is written.
  bool next(std::string& out);

 private:
  std::shared_ptr<const LegSnapshot> snapshot_;
  zkcore::platform::Timestamp now_;
  std::size_t family_ = 0;
  std::size_t chunk_ = 0;
  std::size_t offset_ = 0;  // in the chunk
};

}  // namespace zkcore::app
