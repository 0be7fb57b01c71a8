/*
 * Builds on the store and bond that LegStoreTest prepares. SetUp adds one ethernet port, the leg
 * helpers point legs at an interface by its id, and add() attaches addressing records to a leg by
 * the leg's id. Everything goes through the fixture's one session, and records refer to each other
 * by id, so a leg has to be saved before add() or reload() can use it.
 */
#include "support/interface_fixtures.h"

#include <stdexcept>

#include "support/fixture_secrets.h"
#include "zkcore_leg/platform/orm/query.h"

namespace test_support {
namespace {

using zkcore::platform::Addressing;

// One path for all the addressing types: T needs only `id` and `leg_id`, and whatever is
// particular to a type comes in through `fill`.
template <class T>
std::int64_t stored_addressing(zkcore::platform::Session& session, std::int64_t leg_id, std::optional<std::int64_t> id,
                               const std::function<void(T&)>& fill = {}) {
  auto record = zkcore::platform::create<T>(session);
  record->id = id;
  record->leg_id = leg_id;
  // Runs after the ids are set, so `fill` sees them. The default `fill` is an empty std::function,
  // and calling that would throw std::bad_function_call.
  if (fill) fill(*record);
  // A record with a chosen id could pass for one already stored, so the insert is forced just when
  // the caller gave an id.
  zkcore::platform::save_record(*record, {.force_insert = id.has_value()});
  // Without a given id, this relies on the save having filled it in.
  return *record->id;
}

}  // namespace

void InterfaceLegTest::SetUp() {
  LegStoreTest::SetUp();
  // A skip or fatal failure in the base SetUp only returns from that function; without this check,
  // `bonder_` could still be null below.
  if (IsSkipped() || HasFatalFailure()) return;
  eth0_ = stored_interface<zkcore::platform::EthernetInterface>(*bonder_->id, "eth0",
                                                                [](zkcore::platform::EthernetInterface& port) {
                                                                  port.mac = "02:00:00:00:01:00";
                                                                  port.mtu = 1500;
                                                                  port.mode = "auto";
                                                                });
}

std::unique_ptr<zkcore::leg::InterfaceLeg> InterfaceLegTest::new_interface_leg(std::int64_t interface_id) {
  auto leg = new_leg<zkcore::leg::InterfaceLeg>();
  leg->interface.set_id(interface_id);
  return leg;
}

std::unique_ptr<zkcore::leg::InterfaceLeg> InterfaceLegTest::saved_leg(std::int64_t interface_id) {
  auto leg = new_interface_leg(interface_id);
  leg->save();
  return leg;
}

std::int64_t InterfaceLegTest::add(AddressingKind kind, std::int64_t leg_id, std::optional<std::int64_t> id) {
  zkcore::platform::Session& session = *session_;
  switch (kind) {
    case AddressingKind::dhcp:
      return stored_addressing<zkcore::platform::DHCPAddressing>(session, leg_id, id);
    case AddressingKind::autoipv6:
      return stored_addressing<zkcore::platform::AutoIPv6Addressing>(session, leg_id, id);
    case AddressingKind::pppoe:
      return stored_addressing<zkcore::platform::PPPoEAddressing>(session, leg_id, id,
                                                                  [](zkcore::platform::PPPoEAddressing& pppoe) {
                                                                    pppoe.username = "customer";
                                                                    pppoe.password = kPppoePassword;
                                                                  });
    case AddressingKind::static4:
      return stored_addressing<zkcore::platform::StaticAddressing>(session, leg_id, id,
                                                                   [](zkcore::platform::StaticAddressing& fixed) {
                                                                     fixed.ip = "192.0.2.10/24";
                                                                     fixed.gateway = "192.0.2.1";
                                                                   });
    // Uses the same record type as static4; only the address family differs, and no gateway is set
    // here.
    case AddressingKind::static6:
      return stored_addressing<zkcore::platform::StaticAddressing>(
          session, leg_id, id, [](zkcore::platform::StaticAddressing& fixed) { fixed.ip = "2001:db8::10/64"; });
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  throw std::logic_error("unknown addressing kind");
}

// Dereferences the leg's id, so the leg must have been saved. Unsaved changes in `leg` do not show
// in the object returned.
std::unique_ptr<zkcore::leg::InterfaceLeg> InterfaceLegTest::reload(const zkcore::leg::InterfaceLeg& leg) {
  return zkcore::leg::InterfaceLeg::objects(*session_).get(*leg.id);
}

}  // namespace test_support
