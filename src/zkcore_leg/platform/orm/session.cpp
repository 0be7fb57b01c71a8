/*
 * Builds the session's transactions on the connection it holds, which the member order initialises
 * first and destroys last of the two.
 */
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::platform {

Session::Session(Host& host, const Registry& registry, std::shared_ptr<Connection> connection,
                 std::function<void(const std::string&)> warn)
    : host_(host),
      registry_(registry),
      connection_(std::move(connection)),
      transactions_(*connection_),
      warn_(std::move(warn)) {}

}  // namespace zkcore::platform
