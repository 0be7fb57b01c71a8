#pragma once
// The part of the named lock that excludes other processes: a flock file or a
// PostgreSQL advisory lock. The named lock calls it for a name only while no
// other thread of the process is taking or holding that name, so it needs no
// exclusion among threads for one name.

#include <chrono>
#include <string>

#include "zkcore_leg/platform/store/connection.h"

namespace platform {

class CrossProcessLock {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~CrossProcessLock() = default;

  // Takes the lock `name`, trying at least once and waiting no later than
  // `deadline`. Returns false when another process still holds it then;
  // throws StoreError when the store fails.
  virtual bool acquire_until(const std::string& name, Clock::time_point deadline) = 0;

  // Releases the lock `name`, taken by acquire_until.
  virtual void release(const std::string& name) = 0;

  // The statements and round trips sent to the store, over all connections.
  virtual StatementCounts counts() const = 0;
};

}  // namespace platform
