#pragma once
// Processes exclude each other with PostgreSQL session-level advisory locks,
// pg_advisory_lock(hashtextextended(name, 0)), on one connection of this
// object. The wait is bounded by the session's lock_timeout, set to what is
// left of the caller's deadline. The connection has the store's TCP
// keepalives and client_connection_check_interval = 200ms, so that the server
// notices a vanished client (and releases its locks) even while a query runs;
// a statement is given up after the lock timeout plus the store's statement
// bound, so a server that stopped answering cannot hold a caller forever.
//
// When the connection is lost, the server has released every lock taken on
// it: releasing one of them throws ConnectionLost, and the next acquire opens
// a new connection.

#include <memory>
#include <string>

#include "zkcore_leg/platform/services/lock/cross_process_lock.h"
#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

// Connects to `url` at once, within the bounds of `store`; throws StoreError
// when it cannot.
std::unique_ptr<CrossProcessLock> open_advisory_lock(const std::string& url, int timeout_ms,
                                                     const ConnectOptions& store);

}  // namespace zkcore::platform
