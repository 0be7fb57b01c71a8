/*
 * Initialises the connection before the transactions, which are built on it.
 */
#include "zkcore_leg/platform/orm/session.h"

namespace platform {

Session::Session(Host& host) : host_(host), connection_(host.connection_for_session()), transactions_(*connection_) {}

}  // namespace platform
