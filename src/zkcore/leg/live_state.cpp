// The live state of a leg, evaluated from the two nodes' reports: which
// report each node gives, whether the leg is enabled, up and in the bond, and
// its overall, speed, encryption and bypass state.

#include "platform/orm/query.h"
#include "platform/session.h"
#include "zkcore/leg/leg.h"
#include "zkcore/leg/status.h"

namespace zkcore::leg {
namespace {

// The states in which the aggregator's report counts as up for `is_up`:
// wider than LEG_UP_STATES, it includes "testing".
constexpr std::array<std::string_view, 3> kIsUpStates = {"up", "ssl up", "testing"};

template <std::size_t N>
bool state_in(const LegStatus* report, const std::array<std::string_view, N>& group) {
  return report && is_in(group, report->state);
}

template <std::size_t N>
bool flapping_in(const LegStatus* report, const std::array<std::string_view, N>& group) {
  return report && is_in(group, report->flapping);
}

// The measured rate over the configured speed of one direction: 1 when the
// speed is zero (no division), else the report's adjusted rate when it has
// one that is not zero, else the speed itself.
double speed_ratio(const LegStatus* report, double configured) {
  if (configured == 0) return 1;
  double measured = configured;
  if (report && report->adjusted_tx_rate && *report->adjusted_tx_rate != 0) measured = *report->adjusted_tx_rate;
  return measured / configured;
}

}  // namespace

std::shared_ptr<const LegStatus> Leg::load_report(std::optional<std::int64_t> node_id) const {
  if (!node_id) return nullptr;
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
  if (!bonder_status_) bonder_status_ = load_report(bond.get(session()).bonder.id());
  return bonder_status_->get();
}

const LegStatus* Leg::aggregator_status() const {
  if (!aggregator_status_) aggregator_status_ = load_report(bond.get(session()).current_aggregator.id());
  return aggregator_status_->get();
}

bool Leg::is_enabled() const { return link_mode != LINK_MODES.offline; }

std::string_view Leg::overall_state() const {
  const LegStatus* aggregator = aggregator_status();
  const LegStatus* bonder = bonder_status();
  if (state_in(aggregator, LEG_UP_STATES) && state_in(bonder, LEG_UP_STATES)) {
    return speed_state() != LEG_SPEED_OK ? "warn" : "up";
  }
  if (flapping_in(aggregator, LEG_FLAPPING_STATES) || flapping_in(bonder, LEG_FLAPPING_STATES)) return "flapping";
  if (state_in(aggregator, LEG_DOWN_STATES) || state_in(bonder, LEG_DOWN_STATES)) return "down";
  if (state_in(aggregator, LEG_SSL_INIT_STATES) || state_in(bonder, LEG_SSL_INIT_STATES)) return "up";
  if (state_in(aggregator, LEG_TESTING_STATES) || state_in(bonder, LEG_TESTING_STATES)) return "testing";
  return "not monitored";
}

std::optional<bool> Leg::in_bond() const {
  const LegStatus* bonder = bonder_status();
  const LegStatus* aggregator = aggregator_status();
  if (!bonder || !aggregator || !bonder->in_bond_updated || !aggregator->in_bond_updated) return std::nullopt;
  if (aggregator->in_bond == true) return bonder->in_bond;
  return aggregator->in_bond;
}

std::optional<bool> Leg::is_up() const {
  if (link_mode != LINK_MODES.active) return false;
  const LegStatus* aggregator = aggregator_status();
  if (!aggregator) return std::nullopt;
  return is_in(kIsUpStates, aggregator->state);
}

std::string_view Leg::speed_state() const {
  if (!bandwidth_adaptation || is_tunnel_bypassing()) return LEG_SPEED_OK;
  const LegStatus* bonder = bonder_status();
  const LegStatus* aggregator = aggregator_status();
  double warn = static_cast<double>(bandwidth_adaptation_warn) / 100;
  double limit = static_cast<double>(bandwidth_adaptation_limit) / 100;
  double down = speed_ratio(aggregator, down_speed);
  double up = speed_ratio(bonder, up_speed);
  if (down > warn && up > warn) return LEG_SPEED_OK;
  if (!(bonder && aggregator && bonder->recent_speed() && aggregator->recent_speed())) return LEG_SPEED_OK;
  if (down > limit && up > limit) return LEG_SPEED_DEGRADED;
  return LEG_SPEED_BAD;
}

std::optional<std::string_view> Leg::encryption_state() const {
  const LegStatus* bonder = bonder_status();
  const LegStatus* aggregator = aggregator_status();
  if (aggregator && aggregator->state == LEG_SSL_UP_STATE && bonder && bonder->state == LEG_SSL_UP_STATE) {
    return "established";
  }
  if (state_in(aggregator, LEG_SSL_INIT_STATES) || state_in(bonder, LEG_SSL_INIT_STATES)) return "initializing";
  return std::nullopt;
}

bool Leg::is_tunnel_bypassing() const {
  const LegStatus* bonder = bonder_status();
  return bonder && bonder->up_state == "tunnel-bypass";
}

}  // namespace zkcore::leg
