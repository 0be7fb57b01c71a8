#pragma once
// A bounded pool of store connections, for a long-lived process that opens
// a session per piece of work (legctl serve: one per request). At most
// `size` connections are open at once; a session takes an idle one, opens a
// new one while fewer are open, or waits for one to come back, never past
// its deadline.
//
// A connection comes back when the session lets go of it. It is kept for
// the next session only when it may serve one as it is
// (Connection::reusable: connected, no transaction left open, the same
// store), and dropped otherwise; an idle one is checked again when it is
// taken, so a PostgreSQL server that restarted while the pool held its
// connections costs no request a failure: each is replaced by a new one.
// The connections carry no other state of a session (the record layer sets
// none beyond its transactions), so nothing else is reset between them.
//
// Thread-safe. The pool's insides live as long as the last connection
// handed out, so a session may outlive the pool.

#include <cstdint>
#include <functional>
#include <memory>

#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

struct ConnectionPoolStats {
  std::int64_t size = 0;      // the most open at once
  std::int64_t in_use = 0;    // held by sessions now
  std::int64_t idle = 0;      // open and waiting for a session
  std::int64_t opened = 0;    // connections opened since the start
  std::int64_t waits = 0;     // takes that had to wait for a connection to come back
  std::int64_t timeouts = 0;  // takes that gave up at their deadline
};

class ConnectionPool {
 public:
  using Deadline = ConnectOptions::Deadline;
  // Opens a new connection, bounded by the deadline of the take.
  using Open = std::function<std::unique_ptr<Connection>(Deadline)>;

  ConnectionPool(int size, Open open);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection whose deadline is `deadline` until it comes back (when the
  // last copy of the pointer goes). Throws StoreBusy when none came free by
  // the deadline, and what `open` throws (StoreError) when a new one could
  // not be opened.
  std::shared_ptr<Connection> take(Deadline deadline);

  ConnectionPoolStats stats() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zkcore::platform
