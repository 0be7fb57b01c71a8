#pragma once
// The named lock: mutual exclusion, by name, among every thread of every
// process that uses the same record store. The tunnel port allocator holds it
// while it reads and writes the shared list of reserved ports.
//
// How processes exclude each other, by store URL:
//   sqlite:PATH       flock on the file PATH.<name>.lock beside the database.
//                     The name becomes a safe part of a file name: letters,
//                     digits, '-' and '_' stay, every other byte is written
//                     as '%' and two hex digits ("a/b" -> "a%2Fb"), so a name
//                     can never point outside the database's directory. Lock
//                     files are left in place. Waiters poll (1 ms, doubling to
//                     20 ms), so they are served in no particular order.
//   sqlite::memory:   only within this object: an in-memory store is private
//                     to its connection, so no other process can share it.
//   postgresql://...  a session-level pg_advisory_lock(hashtextextended(name,
//                     0)) on one connection owned by this object (never a
//                     session's), with TCP keepalives and a 200 ms check for a
//                     vanished client. Advisory locks belong to the database:
//                     stores in different schemas of one database share names.
//                     All names share the connection, so while a lock() waits
//                     for one name, lock and unlock of other names through the
//                     same object wait too (at most the timeout).
// Within the process, the threads using one object exclude each other before
// they reach the cross-process lock (advisory locks are re-entrant on their
// connection). Two objects on the same store exclude each other through it.
//
// A lock belongs to the object that took it (to the process), not to a thread:
// any thread of the process may release it. It is not re-entrant. A process
// that dies holding a lock loses it: the kernel drops its flock, the server
// ends its advisory locks with its connection. Destroying the object releases
// every lock it holds. Thread-safe.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/store/connection.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::platform {

// A lock could not be taken within LockOptions::timeout_ms. The message says
// who waited for which lock, how long, and who holds it:
//   process 4711 (legctl) could not take the lock "leg_tunnel_port_allocation"
//   within 10000 ms: another process holds it
// ("another thread of this process holds it" when the holder is local).
class LockTimeout : public StoreBusy {
 public:
  using StoreBusy::StoreBusy;
};

struct LockOptions {
  // How long lock() waits in all, for other threads and other processes.
  int timeout_ms = 10000;
};

class NamedLock {
 public:
  virtual ~NamedLock() = default;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Returns once this object holds the lock `name`. Throws LockTimeout when it
  // is still held elsewhere after the timeout (a name this object holds
  // already counts as held by another thread), std::invalid_argument for an
  // empty name, and StoreError (ConnectionLost...) when the store fails; the
  // lock is not held after any error.
  virtual void lock(std::string_view name) = 0;

  // Releases the lock `name`. Throws std::logic_error when this object does
  // not hold it. On PostgreSQL, throws ConnectionLost when the connection that
  // took the lock was lost: the server released the lock at that moment, so
  // another process may have held it since. The lock counts as released after
  // that error too, and the next lock() opens a new connection.
  virtual void unlock(std::string_view name) = 0;

  // Whether the lock runs statements on its own connection to the store (on
  // PostgreSQL), in the same round trip as a lock or an unlock, for data that
  // only the holder may change. When it does not, the three calls below throw
  // std::logic_error, and the caller does its work on its own connections.
  virtual bool runs_statements() const = 0;

  // lock(name), with the statements of `then` run right after the take in
  // the same round trip, each only when the one before succeeded (the first
  // only when the lock was taken). Returns what became of each (the lock is
  // held either way; a failed statement is no error here); throws as lock().
  virtual std::vector<PipelineOutcome> lock_then(std::string_view name, std::span<const PipelinedStatement> then) = 0;

  // unlock(name), with `first` run and committed before the release in the
  // same round trip. The lock is released whatever became of `first`; throws
  // as unlock().
  virtual PipelineOutcome unlock_after(std::string_view name, const PipelinedStatement& first) = 0;

  // Takes `name`, runs `work` only when it was taken, and once `work` has
  // committed releases the lock, in one round trip. Throws as lock() and
  // unlock().
  virtual PipelineOutcome run_locked(std::string_view name, const PipelinedStatement& work) = 0;

  // The statements and round trips this object has sent to the store, over
  // all its connections (none for a file lock), for benchmarks and tests.
  virtual StatementCounts counts() const = 0;

 protected:
  NamedLock() = default;
};

// Opens the named lock of the store at `store_url` (on PostgreSQL, connects
// its connection, within the bounds of `connect`). A deadline in `connect`
// bounds every lock() too: it waits no later than that, whatever the
// timeout. Throws
// std::invalid_argument when `options.timeout_ms` is not positive, StoreError
// for an unsupported URL or a store that cannot be reached.
std::unique_ptr<NamedLock> open_named_lock(const std::string& store_url, const LockOptions& options,
                                           const ConnectOptions& connect = {});

}  // namespace zkcore::platform
