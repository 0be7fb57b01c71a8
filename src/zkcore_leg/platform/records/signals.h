#pragma once
// The signals the leg module sends about a leg, and their named values. Other
// parts of the server connect receivers to them; the host owns one set.

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/records/user.h"
#include "zkcore_leg/platform/services/signal.h"

namespace zkcore::platform {

// A leg was created or deleted, or a request for it was made.
struct ChildEvent {
  const RecordType* sender;  // the leg's concrete record type
  Record& instance;          // the leg
  std::shared_ptr<User> user;
};

// An existing leg was stored, with its configuration changes.
struct ChildUpdatedEvent {
  const RecordType* sender;
  Record& instance;
  const nlohmann::ordered_json& diff_v1;
  const nlohmann::ordered_json& diff_v2;
  std::shared_ptr<User> user;
};

struct Signals {
  Signal<ChildEvent> bond_child_created{"bond_child_created"};
  Signal<ChildUpdatedEvent> bond_child_updated{"bond_child_updated"};
  Signal<ChildEvent> bond_child_deleted{"bond_child_deleted"};
  Signal<ChildEvent> leg_renewed_dhcp{"leg_renewed_dhcp"};
  Signal<ChildEvent> leg_detected_mtus{"leg_detected_mtus"};
};

}  // namespace zkcore::platform
