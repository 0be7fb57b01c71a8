#pragma once
// The part of the named lock that excludes other processes: a flock file or a
// PostgreSQL advisory lock. The named lock calls it for a name only while no
// other thread of the process is taking or holding that name, so it needs no
// exclusion among threads for one name.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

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

  // Whether this lock runs statements on a store connection of its own, in
  // the same round trip as a take or a release, for data that only the holder
  // may change. A flock file does not; the three calls below are then never
  // made (they throw std::logic_error).
  virtual bool runs_statements() const { return false; }

  // Takes `name` as acquire_until does, and runs `then` right after it in the
  // same round trip, each statement only when the one before succeeded (the
  // first only when the lock was taken). Returns what became of each, or
  // nullopt when the lock was not taken by the deadline.
  virtual std::optional<std::vector<PipelineOutcome>> acquire_then(const std::string& name, Clock::time_point deadline,
                                                                   std::span<const PipelinedStatement> then);

  // Runs `first`, and once it has committed releases `name` (taken by
  // acquire_until or acquire_then), in one round trip. The lock is released
  // whatever became of `first`.
  virtual PipelineOutcome release_after(const std::string& name, const PipelinedStatement& first);

  // Takes `name`, runs `work` only when the lock was taken, and once it has
  // committed releases the lock: one round trip. nullopt when the lock was not
  // taken by the deadline.
  virtual std::optional<PipelineOutcome> run_locked(const std::string& name, Clock::time_point deadline,
                                                    const PipelinedStatement& work);

  // The statements and round trips sent to the store, over all connections.
  virtual StatementCounts counts() const = 0;
};

}  // namespace zkcore::platform
