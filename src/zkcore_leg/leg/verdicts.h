#pragma once
// Verdicts: a leg's overall state and speed state together with the rule
// that decided each. Leg::overall_state() and Leg::speed_state() are these
// verdicts' states, so an explanation never disagrees with the answer.
//
// The rules are tried in a fixed order and the first that matches decides;
// each rule is a fixed text (no formatting, so asking costs no more than the
// answer). The values a rule compared are the reports' fields, which the
// caller reads from the leg's cached reports; the speed verdict also carries
// the ratios it compared, since they are computed, not stored.
//
// Both functions read the leg's two cached reports exactly as the live state
// does (see leg.h): at most one query per node for a freshly loaded leg, none
// for a leg loaded in bulk. Not thread-safe, like the leg.

#include <optional>
#include <string_view>

namespace zkcore::leg {

class Leg;

// What the speed evaluation compared: the measured over the configured speed
// in each direction (1 for a direction whose configured speed is zero), and
// the two cut-offs as fractions (bandwidth_adaptation_warn / 100, ...).
struct SpeedComparison {
  double down_ratio = 1;
  double up_ratio = 1;
  double warn_cutoff = 0;
  double limit_cutoff = 0;
};

struct Verdict {
  // One of the values the matching Leg answer gives.
  std::string_view state;
  // The rule that decided it, in words.
  std::string_view rule;
  // For a speed verdict reached by comparing the ratios; no value when the
  // evaluation stopped before (bandwidth adaptation off, tunnel bypass).
  std::optional<SpeedComparison> speed = std::nullopt;
};

// The overall state ("up", "warn", "flapping", "down", "testing", "not
// monitored") and its rule. Evaluates the speed verdict only when both
// reports are in an up state.
Verdict explain_overall_state(const Leg& leg);

// The speed state (LEG_SPEED_OK, LEG_SPEED_DEGRADED, LEG_SPEED_BAD) and its
// rule. Reads no report when bandwidth adaptation is off.
Verdict explain_speed_state(const Leg& leg);

}  // namespace zkcore::leg
