/*
 * Adds record types to a Registry in three separate groups: the surrounding records, the tuner and
 * the addressing. None of the three functions calls another, so a caller that needs all the groups
 * must call each. They keep no state of their own; the registry passed in receives everything.
 */
#include "platform/records/install.h"

#include "platform/config_save.h"
#include "platform/records/addressing.h"
#include "platform/records/bond.h"
#include "platform/records/interface.h"
#include "platform/records/legacy_legs.h"
#include "platform/records/node.h"
#include "platform/records/provider.h"
#include "platform/records/settings.h"
#include "platform/records/tuner.h"
#include "platform/records/user.h"

namespace platform {

void install_surrounding_records(Registry& registry) {
  // The list holds pointers because an initializer list cannot hold references; each is
  // dereferenced again for add. The loop runs from top to bottom, so a type's place in the list is
  // its place in the order of registration.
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

void install_tuner_records(Registry& registry) { registry.add(LegTunerFacade::record_type()); }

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

}  // namespace platform
