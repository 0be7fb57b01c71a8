#include "zkcore_leg/platform/orm/session.h"

namespace platform {

Session::Session(Host& host, SessionPurpose purpose)
    : host_(host), connection_(host.connection_for_session(purpose)), transactions_(*connection_) {}

}  // namespace platform
