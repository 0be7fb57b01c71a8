#pragma once
// on_leg_updated: tells a bond that one of its legs was created, changed or
// deleted, by calling the bond's handle_leg_updated() (on the bond's id).

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/records/signals.h"

namespace zkcore::leg {

// The receiver: `instance` is the leg, a zkcore::leg::Leg.
void on_leg_updated(const platform::RecordType* sender, platform::Record& instance);

// Connects on_leg_updated to bond_child_created, bond_child_updated and
// bond_child_deleted, in that order, for events sent by `sender` only.
void connect_on_leg_updated(platform::Signals& signals, const platform::RecordType& sender);

}  // namespace zkcore::leg
