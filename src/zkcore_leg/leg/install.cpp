/*
 * Fills the host's record registry from base to extension: Leg and LegStatus go in before the
 * interface and mobile broadband types built on them.
 */
#include "zkcore_leg/leg/install.h"

#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/leg/interface_leg_status.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/leg/mobile_broadband_leg_status.h"
#include "zkcore_leg/leg/receivers.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/records/install.h"

namespace zkcore::leg {

void install(platform::Host& host) {
  platform::install_surrounding_records(host.registry());
  host.registry().add(Leg::record_type());
  host.registry().add(LegStatus::record_type());
  host.registry().add(InterfaceLeg::record_type());
  host.registry().add(InterfaceLegStatus::record_type());
  // Connected for each concrete type and not for Leg: Leg::save refuses a plain Leg, and sends
  // bond_child_updated with leg_class(), the subtype, as its sender.
  connect_on_leg_updated(host.signals(), InterfaceLeg::record_type());
  host.registry().add(MobileBroadbandLeg::record_type());
  host.registry().add(MobileBroadbandLegStatus::record_type());
  connect_on_leg_updated(host.signals(), MobileBroadbandLeg::record_type());
  platform::install_addressing_records(host.registry());
  platform::install_tuner_records(host.registry());
  // The change feed's records; Leg::save and Leg::remove report to the feed through
  // record_changes, inside their transaction.
  host.registry().add(LegChange::record_type());
  host.registry().add(ChangeCounter::record_type());
}

}  // namespace zkcore::leg
