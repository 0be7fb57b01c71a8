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
// The legs are read a chunk at a time, and of each only its values are
// kept (a LegSample, about a hundred bytes and its texts); the text is then
// written a piece at a time (LegExposition), so that neither the records of
// the whole fleet nor its whole exposition are ever held at once.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/leg/verdicts.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {

// What the metrics say of one leg.
struct LegSample {
  struct Report {
    std::optional<std::int64_t> age_seconds = std::nullopt;  // since the latest of its times
    std::optional<double> adjusted_tx_rate = std::nullopt;
    bool recent_speed = false;
  };
  std::int64_t leg = 0;
  std::int64_t bond = 0;
  std::string type;  // the type text, "" for a leg without a subtype record
  std::string text;
  std::string_view overall_state;  // one of kStatesBySeverity
  std::optional<Report> bonder = std::nullopt;
  std::optional<Report> aggregator = std::nullopt;
  // What the speed verdict compared; no value when it compared nothing
  // (bandwidth adaptation off, the tunnel bypassed).
  std::optional<zkcore::leg::SpeedComparison> speed = std::nullopt;
};

// Every leg's sample, in id order: a few queries per chunk of legs.
std::vector<LegSample> leg_samples(zkcore::platform::Session& session);

// A sample as `legctl metrics --json` shows it: {"leg", "bond", "type",
// "text", "overall_state", "reports": {"bonder", "aggregator"}, "speed"},
// a report null when there is none, speed null when it compared nothing.
nlohmann::ordered_json sample_document(const LegSample& sample);

// The samples in the Prometheus text exposition format, a piece at a time:
// each family whole, in turn (zkcore_leg_state first, then zkcore_legs).
class LegExposition {
 public:
  explicit LegExposition(std::vector<LegSample> samples) : samples_(std::move(samples)) {}

  // Appends the next piece (at most about a thousand legs' lines) to `out`;
  // false once everything is written.
  bool next(std::string& out);

 private:
  std::vector<LegSample> samples_;
  std::size_t family_ = 0;
  std::size_t index_ = 0;
};

}  // namespace zkcore::app
