/*
 * Gives a session its own connection, which its transactions then use.
 */
#include "platform/session.h"

namespace platform {

Session::Session(Host& host) : host_(host), connection_(host.open_connection()), transactions_(*connection_) {}

}  // namespace platform
