#include "zkcore_leg/leg/receivers.h"

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/records/bond.h"

namespace zkcore::leg {

void on_leg_updated(const platform::RecordType*, platform::Record& instance) {
  Leg& leg = static_cast<Leg&>(instance);
  // The leg's row refers to its bond, so the bond is stored: its count is
  // kept without reading it.
  platform::Bond::handle_leg_updated(leg.session(), leg.bond.id().value());
}

void connect_on_leg_updated(platform::Signals& signals, const platform::RecordType& sender) {
  signals.bond_child_created.connect([](const platform::ChildEvent& e) { on_leg_updated(e.sender, e.instance); },
                                     &sender);
  signals.bond_child_updated.connect([](const platform::ChildUpdatedEvent& e) { on_leg_updated(e.sender, e.instance); },
                                     &sender);
  signals.bond_child_deleted.connect([](const platform::ChildEvent& e) { on_leg_updated(e.sender, e.instance); },
                                     &sender);
}

}  // namespace zkcore::leg
