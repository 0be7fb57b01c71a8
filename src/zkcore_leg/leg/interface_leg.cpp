/*
 * Implements a leg that runs over a network interface: its record type, addressing queries, legacy
 * form, validation and deletion. The queries by kind narrow one private query on the leg's id. The
 * version 1 document and the legacy leg both start from legacy_addressing, so they agree on which
 * addressing speaks for the leg. Leg does the general work: first when a document is built, last
 * in validation and deletion.
 */
#include "zkcore_leg/leg/interface_leg.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "zkcore_leg/leg/interface_leg_status.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/ip.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/config_save.h"

namespace zkcore::leg {
namespace {

using Json = nlohmann::ordered_json;
using platform::Addressing;

// The referenced record, or null when the reference holds no value or its
// record is gone (field validation reports both).
template <class T>
const T* stored_target(const platform::Ref<T>& reference, platform::Session& session) {
  if (!reference.has_value()) return nullptr;
  try {
    return &reference.get(session);
  } catch (const typename T::DoesNotExist&) {
    return nullptr;
  }
}

// The interface's own mode, or for a VLAN that of the ethernet interface it
// runs on.
const std::string& interface_mode(const platform::Interface& interface, platform::Session& session) {
  // `interface` must be the concrete record: the test goes by type name, so a VLAN held as a base
  // record would give its own mode. The same test is what makes the cast below valid.
  if (interface.type().name != "VLANInterface") return interface.mode;
  return static_cast<const platform::VLANInterface&>(interface).ethernet_interface.get(session).mode;
}

// The legacy leg type for an addressing of type `kind`; null for a kind
// that has none.
const platform::RecordType* legacy_leg_type(const platform::Registry& registry, const platform::RecordType& kind) {
  if (kind.is_a(registry.get_model("zkcore", "DHCPAddressing"))) return &registry.get_model("zkcore", "DHCPLeg");
  if (kind.is_a(registry.get_model("zkcore", "StaticAddressing"))) return &registry.get_model("zkcore", "StaticLeg");
  if (kind.is_a(registry.get_model("zkcore", "PPPoEAddressing"))) return &registry.get_model("zkcore", "PPPoELeg");
  return nullptr;
}

}  // namespace

const platform::RecordType& InterfaceLeg::record_type() {
  // Built once, at the first call. Asking for Leg's type here builds the parent first, whatever
  // the order of calls.
  static const platform::RecordType type = platform::define_record_type<InterfaceLeg>({
      .app_label = "zkcore",
      .name = "InterfaceLeg",
      .verbose_name = "Interface leg",
      .parent = &Leg::record_type(),
      .fields = {platform::field<&InterfaceLeg::interface>(
          "interface", platform::FieldKind::reference, {.to = "Interface", .on_delete = platform::OnDelete::protect})},
      .ordering = {"id"},
  });
  return type;
}

std::string InterfaceLeg::str() const {
  const platform::Interface* target = interface.has_value() ? &interface.get(session()) : nullptr;
  return fmt::format("Interface leg {}, {}{}", id ? std::to_string(*id) : "None", target ? target->ifname : "None",
                     failover ? ", failover" : "");
}

const platform::RecordType& InterfaceLeg::get_status_class() { return InterfaceLegStatus::record_type(); }

platform::Query<Addressing> InterfaceLeg::addressing() const {
  // A leg not stored yet matches no addressing: every addressing has a leg.
  return Addressing::objects(session()).filter("leg", id ? platform::Value{*id} : platform::Value{});
}

// Excluding a null `accessor` keeps the addressings that do have such a record: with a DHCP
// addressing 4 and a static one 5, "dhcpaddressing" leaves only 4.
platform::Query<Addressing> InterfaceLeg::addressings_with(std::string_view accessor) const {
  return addressing().exclude(accessor, platform::Value{});
}

platform::Query<Addressing> InterfaceLeg::dhcp_addressings() const { return addressings_with("dhcpaddressing"); }
platform::Query<Addressing> InterfaceLeg::pppoe_addressings() const { return addressings_with("pppoeaddressing"); }
platform::Query<Addressing> InterfaceLeg::auto_ipv6_addressings() const {
  return addressings_with("autoipv6addressing");
}
platform::Query<Addressing> InterfaceLeg::static_addressings() const { return addressings_with("staticaddressing"); }

std::unique_ptr<Addressing> InterfaceLeg::legacy_addressing() const {
  // With addressings 3 (AutoIPv6), 5 (static IPv6) and 8 (DHCP), the two conditions drop 3 and 5
  // and the result is 8. Loading the concrete record matters to callers, which cast it to its own
  // type.
  std::unique_ptr<Addressing> chosen = addressing()
                                           .exclude("staticaddressing__ip__family", 6)
                                           .filter("autoipv6addressing", platform::Value{})
                                           .order_by({"id"})
                                           .select_subclasses()
                                           .first();
  if (chosen) chosen->know_most_specific();
  return chosen;
}

std::unique_ptr<platform::Record> InterfaceLeg::legacy_leg() const {
  platform::Session& store = session();
  std::unique_ptr<Addressing> chosen = legacy_addressing();
  // No addressing and an addressing of another kind both end as a null type here, so one check
  // covers them.
  const platform::RecordType* legacy_type = chosen ? legacy_leg_type(store.registry(), chosen->type()) : nullptr;
  if (!legacy_type) throw platform::ValueError(fmt::format("No legacy leg for {}", str()));
  // `id` holds a value here: a leg not stored yet matches no addressing and has already thrown
  // above.
  return platform::load_record(store, *legacy_type, *id);
}

Json InterfaceLeg::get_config_dict_v1(bool expand_related) const {
  Json d = Leg::get_config_dict_v1(expand_related);
  std::unique_ptr<Addressing> chosen = legacy_addressing();
  if (!chosen) {
    throw platform::InvalidAddressingException("Interface Leg doesn't have valid addressing for legacy configuration.");
  }
  // The kind picks the cast, which holds because legacy_addressing returns the concrete record. A
  // kind other than these two adds no keys of its own; it shows only in "type".
  const std::string kind = chosen->addressing_type();
  if (kind == "static") {
    const auto& fixed = static_cast<const platform::StaticAddressing&>(*chosen);
    d["ip"] = platform::ip_address_part(fixed.ip);
    d["netmask"] = platform::ip_netmask(fixed.ip);
    d["gateway"] = fixed.gateway ? Json(*fixed.gateway) : Json(nullptr);
  } else if (kind == "pppoe") {
    const auto& pppoe = static_cast<const platform::PPPoEAddressing&>(*chosen);
    d["ppp_username"] = pppoe.username;
    d["ppp_password"] = pppoe.password;
  }
  platform::Session& store = session();
  // The concrete interface is needed so that interface_mode can recognise a VLAN.
  const platform::Interface& specific = interface.get(store).subclass();
  d["interface_mode"] = interface_mode(specific, store);
  d["interface"] = specific.ifname;
  d["interface_mac"] = specific.mac;
  d["interface_mtu"] = specific.mtu;
  d["type"] = kind;
  return d;
}

Json InterfaceLeg::get_config_changes_v1() const {
  try {
    return Leg::get_config_changes_v1();
  } catch (const platform::InvalidConfigurationException&) {
    // Kept before any further call so that it can travel as the cause. Should the leg have no
    // legacy addressing, the next line throws InvalidAddressingException instead.
    std::exception_ptr cause = std::current_exception();
    Json diff_v1 = get_config_dict_v1(false);
    std::optional<Json> recorded = config_v1();
    // The tests run left to right, so "type" is read only from a recorded document that has it.
    // Recorded "static" against a present "pppoe" gives the whole document; "static" against
    // "static" goes on to the throw.
    if (!recorded || !recorded->contains("type") || (*recorded)["type"] != diff_v1["type"]) return diff_v1;
    throw platform::InvalidConfigurationException("", cause);
  }
}

void InterfaceLeg::clean() {
  platform::Session& store = session();
  const platform::Interface* target = stored_target(interface, store);
  const platform::Bond* owner = stored_target(bond, store);
  // With either one absent there is nothing to compare, and Leg::clean below still runs.
  if (target && owner) {
    if (owner->bonder.id() != target->node.id()) {
      throw platform::ValidationError("interface", "Invalid hyperlink - Object does not exist.");
    }
    // The type test needs the concrete record, since a base record would not show that it is a
    // VXLAN interface.
    const platform::Interface& specific = target->subclass();
    if (specific.bridge_id()) {
      throw platform::ValidationError("interface", "Cannot use an interface assigned to a bridge as a leg.");
    }
    if (specific.type().is_a(platform::VXLANInterface::record_type())) {
      throw platform::ValidationError("interface", "Interface legs do not currently support VXLAN interfaces.");
    }
  }
  Leg::clean();
}

void InterfaceLeg::remove(platform::DeleteArgs args) {
  // Must come before `args` is moved into Leg::remove, as the addressings are deleted on behalf of
  // the same user.
  user_ = get_user(args);
  // Addressings go first because they refer to the leg. The lambda moves `args` away, so it may
  // run only once.
  auto remove_addressings_then_leg = [&] {
    for (const std::unique_ptr<Addressing>& each : addressing().select_subclasses().all())
      each->remove({.user = user_});
    Leg::remove(std::move(args));
  };
  platform::Session& store = session();
  // Inside a caller's transaction a failure just propagates, and undoing the addressings already
  // deleted is left to that transaction.
  if (store.in_transaction()) {
    remove_addressings_then_leg();
  } else {
    store.atomic(remove_addressings_then_leg);
  }
}

std::optional<Json> InterfaceLeg::config_attribute(const std::string& name) const {
  // Supplies the "type" that config_update_fields_v2 lists; "interface", the other name listed
  // there, falls through to Leg.
  if (name == "type") return Json(type_name);
  return Leg::config_attribute(name);
}

}  // namespace zkcore::leg
