#pragma once
// Interface legs for the leg module's tests: a LegStoreTest whose bonder has
// an unbridged ethernet port, with helpers that store more interfaces,
// interface legs (saved through the real lifecycle) and their addressings.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/leg_store.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/records/addressing.h"
#include "zkcore_leg/platform/records/interface.h"

namespace test_support {

// The kinds of addressing the tests make; static ones by address family.
enum class AddressingKind { dhcp, pppoe, autoipv6, static4, static6 };

class InterfaceLegTest : public LegStoreTest {
 protected:
  void SetUp() override;

  // Stores an interface record of type T on `node_id` named `ifname`, after
  // `fill` had its say; returns its id.
  template <class T>
  std::int64_t stored_interface(std::int64_t node_id, const std::string& ifname,
                                const std::function<void(T&)>& fill = {}) {
    auto interface = zkcore::platform::create<T>(*session_);
    interface->node.set_id(node_id);
    interface->ifname = ifname;
    if (fill) fill(*interface);
    zkcore::platform::save_record(*interface);
    return *interface->id;
  }

  // A new interface leg of the bond on `interface_id`, not saved.
  std::unique_ptr<zkcore::leg::InterfaceLeg> new_interface_leg(std::int64_t interface_id);
  // The same, saved through the leg's own save().
  std::unique_ptr<zkcore::leg::InterfaceLeg> saved_leg(std::int64_t interface_id);
  std::unique_ptr<zkcore::leg::InterfaceLeg> saved_leg() { return saved_leg(eth0_); }

  // Stores an addressing of `kind` for the leg (with the id `id` when
  // given); returns its id. PPPoE: "customer" / kPppoePassword; static:
  // 192.0.2.10/24 via 192.0.2.1, or 2001:db8::10/64.
  std::int64_t add(AddressingKind kind, std::int64_t leg_id, std::optional<std::int64_t> id = std::nullopt);

  // The leg as stored now, loaded anew.
  std::unique_ptr<zkcore::leg::InterfaceLeg> reload(const zkcore::leg::InterfaceLeg& leg);

  // The bonder's unbridged ethernet port "eth0".
  std::int64_t eth0_ = 0;
};

}  // namespace test_support
