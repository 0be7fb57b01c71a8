#pragma once
// InterfaceLeg: a leg on an interface.
//
// A leg whose link runs over one of the bonder's network interfaces. It
// extends a Leg one to one (sharing its id) with the interface it runs over;
// how the link gets its addresses is held by the addressing records that
// refer to the leg (DHCP, PPPoE, AutoIPv6, static; zkcore_leg/platform/records/
// addressing.h). Several legs may run over the same interface, and an
// interface that a leg runs over cannot be deleted.
//
// The legacy form of a leg (its version 1 configuration document and its
// legacy leg record) describes one addressing only: the legacy addressing,
// the lowest-id addressing that is neither AutoIPv6 nor a static IPv6 one.
//
// Nothing here is cached on the instance: the addressing queries and the
// legacy addressing read the store anew each time, so they see addressings
// added or deleted since the leg was loaded. The interface itself is read
// once through its reference and kept (see zkcore_leg/platform/orm/ref.h). Not
// thread-safe, like every record instance.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/records/addressing.h"
#include "zkcore_leg/platform/records/interface.h"

namespace zkcore::leg {

class InterfaceLeg : public platform::RecordOf<InterfaceLeg, Leg> {
 public:
  static const platform::RecordType& record_type();

  // The leg type's own texts. Not named `type`: every record's type() is
  // its RecordType.
  static constexpr std::string_view type_name = "interface";
  static constexpr std::string_view verbose_type = "Interface";

  // The interface the link runs over; required.
  platform::Ref<platform::Interface> interface;

  // "Interface leg 7, eth0", with ", failover" when `failover` is set; "None"
  // in place of an id not yet assigned or an interface not set. Reads the
  // interface at the first call.
  std::string str() const override;
  // Always "interfaceleg".
  std::string get_type_str() const override { return "interfaceleg"; }
  // InterfaceLegStatus, the status record type the nodes report for
  // interface legs.
  static const platform::RecordType& get_status_class();
  const platform::RecordType& status_class() const override { return get_status_class(); }
  // The names the version 2 document adds for this type: "interface" (the
  // interface's id) and "type" (type_name).
  std::vector<std::string> config_update_fields_v2() const override { return {"interface", "type"}; }

  // The leg's addressings of one kind, as base records in id order. Each
  // call makes a new query and nothing runs until it is read; the caller may
  // refine it. A leg not stored yet has none.
  platform::Query<platform::Addressing> dhcp_addressings() const;
  platform::Query<platform::Addressing> pppoe_addressings() const;
  platform::Query<platform::Addressing> auto_ipv6_addressings() const;
  platform::Query<platform::Addressing> static_addressings() const;

  // The addressing the legacy form describes: the leg's lowest-id addressing
  // that is neither AutoIPv6 nor a static IPv6 one, as its concrete record
  // (which knows itself to be most specific); nullptr when there is none.
  // One query at each call.
  std::unique_ptr<platform::Addressing> legacy_addressing() const;
  // The legacy leg record with this leg's id, of the kind of the legacy
  // addressing: DHCPLeg, StaticLeg or PPPoELeg (a subtype of an addressing
  // kind counts as that kind). ValueError "No legacy leg for <text form>"
  // when there is no legacy addressing or it is of none of these kinds; the
  // legacy type's DoesNotExist when the record is missing.
  std::unique_ptr<platform::Record> legacy_leg() const;

  // The leg's version 1 document followed by its legacy addressing ("ip",
  // "netmask" and "gateway" as texts for a static one, null gateway when it
  // has none; "ppp_username" and "ppp_password" as stored for a PPPoE one)
  // and its interface ("interface_mode", for a VLAN that of its ethernet
  // interface; "interface", "interface_mac", "interface_mtu"), then "type",
  // the legacy addressing's kind. InvalidAddressingException when the leg has
  // no legacy addressing. The document carries the PPPoE password because
  // the node needs it: never log it.
  nlohmann::ordered_json get_config_dict_v1(bool expand_related = true) const override;
  // The base's version 1 changes. When the base refuses them
  // (InvalidConfigurationException), the whole version 1 document if its
  // "type" differs from the recorded one's (or the recorded one has none);
  // otherwise a new InvalidConfigurationException with the base's as its
  // cause. InvalidAddressingException as for get_config_dict_v1.
  nlohmann::ordered_json get_config_changes_v1() const override;

  // The interface checks, in order, each a ValidationError on "interface":
  // it belongs to another node than the bond's bonder ("Invalid hyperlink -
  // Object does not exist."), it is assigned to a bridge ("Cannot use an
  // interface assigned to a bridge as a leg."), it is a VXLAN interface
  // ("Interface legs do not currently support VXLAN interfaces."); then the
  // Leg validation. The checks are skipped when the interface or the bond is
  // not set or not stored: their field validation reports that.
  void clean() override;
  // The interface and the bond, which clean reads.
  std::vector<std::string_view> targets_clean_reads() const override { return {"bond", "interface"}; }
  // Takes the acting user out of `args` (get_user) and holds it in user_,
  // deletes each of the leg's addressings as its concrete record on behalf
  // of that user, then deletes the leg through Leg::remove with what is
  // left of `args`. All in the caller's transaction, or in one of its own
  // when there is none, so that a failure keeps every addressing.
  void remove(platform::DeleteArgs args = {}) override;

 protected:
  // "type" is type_name; every other name is Leg's.
  std::optional<nlohmann::ordered_json> config_attribute(const std::string& name) const override;

 private:
  // Every addressing of the leg, as base records in id order (lazy).
  platform::Query<platform::Addressing> addressing() const;
  // The addressings that have a concrete record reached by `accessor`.
  platform::Query<platform::Addressing> addressings_with(std::string_view accessor) const;
};

}  // namespace zkcore::leg
