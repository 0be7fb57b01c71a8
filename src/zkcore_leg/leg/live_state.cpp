// The live state of a leg, evaluated from the two nodes' reports: which
// report each node gives, whether the leg is enabled, up and in the bond, and
// its overall, speed, encryption and bypass state. The overall and speed
// states come with the rule that decided them (verdicts.h).

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/leg/verdicts.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::leg {
namespace {

// The states in which the aggregator's report counts as up for `is_up`:
// wider than LEG_UP_STATES, it includes "testing".
constexpr std::array<std::string_view, 3> kIsUpStates = {"up", "ssl up", "testing"};

// A missing report is in no group, so the rules below need no null checks of their own.
template <std::size_t N>
bool state_in(const LegStatus* report, const std::array<std::string_view, N>& group) {
  return report && is_in(group, report->state);
}

// Tests the separate flapping field, which is read independently of the report's state.
template <std::size_t N>
bool flapping_in(const LegStatus* report, const std::array<std::string_view, N>& group) {
  return report && is_in(group, report->flapping);
}

// The measured rate over the configured speed of one direction: 1 when the
// speed is zero (no division), else the report's adjusted rate when it has
// one that is not zero, else the speed itself.
double speed_ratio(const LegStatus* report, double configured) {
  if (configured == 0) return 1;
  // For a configured speed of 50000, an adjusted rate of 40000 gives 0.8. A missing report, a
  // missing rate or a rate of 0 leaves 50000 here and gives 1, so absent data never looks like a
  // slow leg.
  double measured = configured;
  if (report && report->adjusted_tx_rate && *report->adjusted_tx_rate != 0) measured = *report->adjusted_tx_rate;
  return measured / configured;
}

}  // namespace

std::shared_ptr<const LegStatus> Leg::load_report(std::optional<std::int64_t> node_id) const {
  if (!node_id) return nullptr;
  // If a node has several reports about this leg, the one with the lowest primary key counts, the
  // same choice load_legs makes.
  std::unique_ptr<LegStatus> report = LegStatus::objects(session())
                                          .select_subclasses()
                                          .filter("leg", *subclass().id)
                                          .filter("reporter", *node_id)
                                          .order_by({"pk"})
                                          .first();
  if (report) report->prime_subclass(nullptr);
  return report;
}

const LegStatus* Leg::bonder_status() const {
  // The cache has two levels: an empty optional means not looked up yet, a null pointer inside it
  // means looked up and no report found. A missing report is therefore remembered too, and does
  // not cause a query on each call. The returned pointer is owned by the cache.
  if (!bonder_status_) bonder_status_ = load_report(bond.get(session()).bonder.id());
  return bonder_status_->get();
}

const LegStatus* Leg::aggregator_status() const {
  // The bond's current aggregator is read when the cache is filled. A later change of aggregator
  // does not alter an already cached report.
  if (!aggregator_status_) aggregator_status_ = load_report(bond.get(session()).current_aggregator.id());
  return aggregator_status_->get();
}

// Any mode other than offline counts as enabled, whereas is_up() demands the active mode.
bool Leg::is_enabled() const { return link_mode != LINK_MODES.offline; }

// The rules are tried in order and the first match decides, so moving one changes results. Up
// states need both nodes; each later rule is met by a single node's report.
Verdict explain_overall_state(const Leg& leg) {
  const LegStatus* aggregator = leg.aggregator_status();
  const LegStatus* bonder = leg.bonder_status();
  // This comes before the flapping rule, so two nodes in up states give "up" or "warn" even when a
  // report also has a flapping value.
  if (state_in(aggregator, LEG_UP_STATES) && state_in(bonder, LEG_UP_STATES)) {
    // Degraded and bad speed both end as "warn". The speed rules never ask for the overall state,
    // so the call cannot loop back.
    if (explain_speed_state(leg).state != LEG_SPEED_OK) {
      return {"warn", "both nodes report an up state (up, ssl up), but the speed state is not ok"};
    }
    return {"up", "both nodes report an up state (up, ssl up) and the speed state is ok"};
  }
  // One node flapping while the other is down gives "flapping", because this is checked before the
  // down states.
  if (flapping_in(aggregator, LEG_FLAPPING_STATES) || flapping_in(bonder, LEG_FLAPPING_STATES)) {
    return {"flapping", "a node reports the leg flapping (flapping, flapping down, flapping up)"};
  }
  if (state_in(aggregator, LEG_DOWN_STATES) || state_in(bonder, LEG_DOWN_STATES)) {
    return {"down", "a node reports a down state (down, pending)"};
  }
  // One node "up" and the other "ssl init" gives "up". The speed state is not consulted here, so
  // this branch cannot yield "warn".
  if (state_in(aggregator, LEG_SSL_INIT_STATES) || state_in(bonder, LEG_SSL_INIT_STATES)) {
    return {"up",
            "a node reports the encrypted tunnel being set up (ssl init, ssl init waiting for mtu, ssl init "
            "waiting for client)"};
  }
  if (state_in(aggregator, LEG_TESTING_STATES) || state_in(bonder, LEG_TESTING_STATES)) {
    return {"testing", "a node reports a testing state (testing, analyzing)"};
  }
  return {"not monitored",
          "no rule matched: the reports are not both up, and none is flapping, down, setting up encryption or "
          "testing (no reports, a report missing, or inactive states such as unknown)"};
}

std::string_view Leg::overall_state() const { return explain_overall_state(*this).state; }

std::optional<bool> Leg::in_bond() const {
  const LegStatus* bonder = bonder_status();
  const LegStatus* aggregator = aggregator_status();
  // Unknown until both nodes have reported their bond membership at least once.
  if (!bonder || !aggregator || !bonder->in_bond_updated || !aggregator->in_bond_updated) return std::nullopt;
  // Both nodes must say true for the result to be true. If the aggregator says true, the bonder's
  // value decides; otherwise the aggregator's own value is returned as it is, even when the
  // bonder's differs.
  if (aggregator->in_bond == true) return bonder->in_bond;
  return aggregator->in_bond;
}

std::optional<bool> Leg::is_up() const {
  // The mode is tested before the report, so a leg that is not active is false rather than
  // unknown. The bonder's report plays no part in this method.
  if (link_mode != LINK_MODES.active) return false;
  const LegStatus* aggregator = aggregator_status();
  if (!aggregator) return std::nullopt;
  return is_in(kIsUpStates, aggregator->state);
}

// The two early returns carry no comparison, as no ratios have been computed yet; the later
// verdicts include the ratios and cut-offs they were judged by.
Verdict explain_speed_state(const Leg& leg) {
  if (!leg.bandwidth_adaptation) return {LEG_SPEED_OK, "bandwidth adaptation is off"};
  if (leg.is_tunnel_bypassing()) return {LEG_SPEED_OK, "the bonder sends the leg's traffic around the tunnel"};
  const LegStatus* bonder = leg.bonder_status();
  const LegStatus* aggregator = leg.aggregator_status();
  // Each node reports the rate at which it transmits, so the aggregator's report measures the down
  // direction and the bonder's the up direction. The cut-offs are stored as percentages: 80
  // becomes 0.8, and the cast keeps the division in floating point.
  SpeedComparison compared{
      .down_ratio = speed_ratio(aggregator, leg.down_speed),
      .up_ratio = speed_ratio(bonder, leg.up_speed),
      .warn_cutoff = static_cast<double>(leg.bandwidth_adaptation_warn) / 100,
      .limit_cutoff = static_cast<double>(leg.bandwidth_adaptation_limit) / 100,
  };
  auto verdict = [&compared](std::string_view state, std::string_view rule) { return Verdict{state, rule, compared}; };
  // The comparison is strict: a rate of 80000 on a speed of 100000 with a warning level of 80
  // gives 0.8 against 0.8, which is not above it.
  if (compared.down_ratio > compared.warn_cutoff && compared.up_ratio > compared.warn_cutoff) {
    return verdict(LEG_SPEED_OK, "both ratios are above the warning cut-off");
  }
  // A low ratio counts against the leg only if both rates are recent. The null checks come first
  // because recent_speed() is called through the pointers.
  if (!(bonder && aggregator && bonder->recent_speed() && aggregator->recent_speed())) {
    return verdict(LEG_SPEED_OK,
                   "a ratio is not above the warning cut-off, but the two nodes' adjusted rates are not both "
                   "recent (a report is missing, or its rate was not updated since the tunnel service last "
                   "started on its node's side)");
  }
  // With levels of 80 and 50, ratios of 0.7 and 1 are degraded, while 0.4 and 1 fall through to
  // bad: the worse direction decides.
  if (compared.down_ratio > compared.limit_cutoff && compared.up_ratio > compared.limit_cutoff) {
    return verdict(LEG_SPEED_DEGRADED,
                   "a ratio is not above the warning cut-off, both adjusted rates are recent, and both ratios are "
                   "above the limit cut-off");
  }
  return verdict(LEG_SPEED_BAD, "a ratio is not above the limit cut-off, and both nodes' adjusted rates are recent");
}

std::string_view Leg::speed_state() const { return explain_speed_state(*this).state; }

std::optional<std::string_view> Leg::encryption_state() const {
  const LegStatus* bonder = bonder_status();
  const LegStatus* aggregator = aggregator_status();
  // Encryption is established only when both ends say so, yet one end in an init state is enough
  // for "initializing". One node "ssl up" and the other "up" gives no value.
  if (aggregator && aggregator->state == LEG_SSL_UP_STATE && bonder && bonder->state == LEG_SSL_UP_STATE) {
    return "established";
  }
  if (state_in(aggregator, LEG_SSL_INIT_STATES) || state_in(bonder, LEG_SSL_INIT_STATES)) return "initializing";
  return std::nullopt;
}

bool Leg::is_tunnel_bypassing() const {
  const LegStatus* bonder = bonder_status();
  // Only the bonder is asked; without its report the leg counts as not bypassing.
  return bonder && bonder->up_state == "tunnel-bypass";
}

}  // namespace zkcore::leg
