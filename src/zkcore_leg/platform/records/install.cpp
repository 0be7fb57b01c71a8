/*
 * Hands the record types around the legs to a registry, in three groups that can be installed at
 * different moments. Each function adds its types in the order written, and that order carries
 * meaning: a type stands after its parent and after the types its references name.
 */
#include "zkcore_leg/platform/records/install.h"

#include "zkcore_leg/platform/records/addressing.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/records/interface.h"
#include "zkcore_leg/platform/records/legacy_legs.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/records/settings.h"
#include "zkcore_leg/platform/records/tuner.h"
#include "zkcore_leg/platform/records/user.h"

namespace zkcore::platform {

// When adding a type, place it by its dependencies. EthernetInterface, for example, comes after
// Interface, its parent, and BridgeInterface, the target of its `bridge`; VLANInterface in turn
// comes after EthernetInterface, which it refers to.
void install_surrounding_records(Registry& registry) {
  // The list holds pointers because an initializer list cannot hold references. Naming a type here
  // also builds its description, if nothing has asked for it before.
  for (const RecordType* type : {
           &User::record_type(),
           &recorded_configuration_type(),
           &Node::record_type(),
           &Aggregator::record_type(),
           &Bonder::record_type(),
           &Space::record_type(),
           &MobileBroadbandProviderProfile::record_type(),
           &SpaceProviderProfile::record_type(),
           &MobileBroadbandProvider::record_type(),
           &Bond::record_type(),
           &BondLegUpdates::record_type(),
           &Settings::record_type(),
           &Interface::record_type(),
           &BridgeInterface::record_type(),
           &EthernetInterface::record_type(),
           &VLANInterface::record_type(),
           &VXLANInterface::record_type(),
           &DHCPLeg::record_type(),
           &StaticLeg::record_type(),
           &PPPoELeg::record_type(),
           &LegacyMobileBroadbandLeg::record_type(),
       }) {
    registry.add(*type);
  }
}

// Kept apart from the list above so that a host can install the surrounding records before any leg
// type exists.
void install_tuner_records(Registry& registry) { registry.add(LegTunerFacade::record_type()); }

// Addressing leads because the other kinds build on it.
void install_addressing_records(Registry& registry) {
  for (const RecordType* type : {
           &Addressing::record_type(),
           &DHCPAddressing::record_type(),
           &PPPoEAddressing::record_type(),
           &AutoIPv6Addressing::record_type(),
           &StaticAddressing::record_type(),
       }) {
    registry.add(*type);
  }
}

}  // namespace zkcore::platform
