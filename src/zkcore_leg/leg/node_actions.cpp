// Requests to the bonder of a leg's bond. They are carried out elsewhere in
// the server, by what is connected to the request's signal.

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/module_logger.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/services/capabilities.h"

namespace zkcore::leg {

bool Leg::detect_mtus(std::shared_ptr<platform::User> user) {
  if (!is_enabled()) return false;
  platform::Session& store = session();
  if (!bond.get(store).has_capability(platform::capabilities::CAP_MTU_DETECTION)) return false;
  store.host().signals().leg_detected_mtus.send({&leg_class(), *this, std::move(user)});
  module_logger(store.host()).info("Sent MTU detection request for leg {}", *id);
  return true;
}

}  // namespace zkcore::leg
