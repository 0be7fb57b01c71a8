/*
 * Describes network interfaces as one base type with four kinds beneath it, and lets a base
 * instance answer for its kind. The common columns belong to Interface, and each kind names it as
 * parent and adds only its own fields. A record loaded as plain Interface reaches its kind through
 * subclass(), which bridge_id() uses, or by a query on the shared id, as vxlaninterface() does.
 */
#include "zkcore_leg/platform/records/interface.h"

#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::platform {
namespace {

// A bridge membership: emptied, not cascaded, when the bridge goes.
FieldOptions bridge_options() {
  // `null` has to stay with set_null: a column that refuses null could not be emptied when the
  // bridge is deleted. Ethernet and VLAN interfaces share these options, so both behave alike.
  return {.null = true, .blank = true, .to = "BridgeInterface", .on_delete = OnDelete::set_null};
}

}  // namespace

// An interface is deleted with its node. `mac` may be left blank, while `mtu` and `mode` start at
// 1500 and "auto".
const RecordType& Interface::record_type() {
  static const RecordType type = define_record_type<Interface>({
      .app_label = "zkcore",
      .name = "Interface",
      .verbose_name = "interface",
      .fields =
          {
              field<&Interface::node>("node", FieldKind::reference,
                                      {.to = "zknode.Node", .on_delete = OnDelete::cascade}),
              field<&Interface::ifname>("ifname", FieldKind::text, {.max_length = 32}),
              field<&Interface::mac>("mac", FieldKind::text, {.blank = true, .max_length = 17}),
              field<&Interface::mtu>("mtu", FieldKind::positive_integer, {.default_value = 1500}),
              field<&Interface::mode>("mode", FieldKind::text, {.default_value = "auto", .max_length = 32}),
          },
  });
  return type;
}

// Has no fields of its own: the record's existence is what marks an interface as a bridge and
// gives `bridge` references their target. Asking for the parent's type here builds it first, so it
// does not matter which type is requested first.
const RecordType& BridgeInterface::record_type() {
  static const RecordType type = define_record_type<BridgeInterface>({
      .app_label = "zkcore",
      .name = "BridgeInterface",
      .verbose_name = "bridge interface",
      .parent = &Interface::record_type(),
      .fields = {},
  });
  return type;
}

const RecordType& EthernetInterface::record_type() {
  static const RecordType type = define_record_type<EthernetInterface>({
      .app_label = "zkcore",
      .name = "EthernetInterface",
      .verbose_name = "ethernet interface",
      .parent = &Interface::record_type(),
      .fields = {field<&EthernetInterface::bridge>("bridge", FieldKind::reference, bridge_options())},
  });
  return type;
}

// A VLAN interface goes with the ethernet interface it sits on but survives its bridge. The ids
// run from 1 to 4094 because IEEE 802.1Q reserves 0 and 4095.
const RecordType& VLANInterface::record_type() {
  static const RecordType type = define_record_type<VLANInterface>({
      .app_label = "zkcore",
      .name = "VLANInterface",
      .verbose_name = "VLAN interface",
      .parent = &Interface::record_type(),
      .fields =
          {
              field<&VLANInterface::ethernet_interface>("ethernet_interface", FieldKind::reference,
                                                        {.to = "EthernetInterface", .on_delete = OnDelete::cascade}),
              field<&VLANInterface::vlan_id>("vlan_id", FieldKind::integer, {.min_value = 1, .max_value = 4094}),
              field<&VLANInterface::bridge>("bridge", FieldKind::reference, bridge_options()),
          },
  });
  return type;
}

const RecordType& VXLANInterface::record_type() {
  static const RecordType type = define_record_type<VXLANInterface>({
      .app_label = "zkcore",
      .name = "VXLANInterface",
      .verbose_name = "VXLAN interface",
      .parent = &Interface::record_type(),
      .fields = {field<&VXLANInterface::vni>("vni", FieldKind::integer)},
  });
  return type;
}

std::optional<std::int64_t> Interface::bridge_id() const {
  // Only the kinds that can be bridge members override this: an instance of
  // any other subtype is in no bridge, and a base instance asks its subtype.
  if (&type() != &record_type()) return std::nullopt;
  const Interface& specific = subclass();
  // When no kind is found, subclass() returns this same record, and calling bridge_id() on it
  // again would never end. For an ethernet interface loaded as Interface, `specific` is the
  // ethernet record and its own override answers.
  return &specific == this ? std::nullopt : specific.bridge_id();
}

// A kind shares its base record's id, so the interface's id is also the key of its VXLAN record.
// Each call queries anew, and the caller owns the result.
std::unique_ptr<VXLANInterface> Interface::vxlaninterface() const {
  if (!id) throw VXLANInterface::DoesNotExist("an interface that was never stored has no VXLAN record");
  return VXLANInterface::objects(session()).get(*id);
}

// Gives "eth0 on node 5", or "eth0 on node None" without a node. It needs only the reference's id,
// not the node itself.
std::string Interface::str() const {
  return ifname + " on node " + (node.id() ? std::to_string(*node.id()) : std::string("None"));
}

// The result can be this very record, so a caller that forwards a call to it must test for that,
// as bridge_id() does.
const Interface& Interface::subclass() const { return subtype_record_.of(*this); }

}  // namespace zkcore::platform
