#pragma once
// A value of the shared cache that is read and written only under a named
// lock: the tunnel port allocator's list of reserved ports. Where the lock
// runs statements on the store (PostgreSQL), the cache's reads and writes go
// on the lock's own connection, in the same round trip as the lock or the
// unlock; elsewhere the cache is called while the lock is held.
//
// A value that is read under the lock and written back whole must be written
// before the lock is released, and committed: the unlock is sent only after
// the write's transaction has ended.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zkcore_leg/platform/services/named_lock.h"
#include "zkcore_leg/platform/services/shared_cache.h"

namespace zkcore::platform {

class LockedCacheValue {
 public:
  // Both must outlive this object.
  LockedCacheValue(NamedLock& lock, SharedCache& cache, std::string lock_name, std::string key);

  // Takes the lock and returns the value (an empty list when there is none).
  // Throws as NamedLock::lock, and as the cache does; the lock is not held
  // after an error.
  nlohmann::json lock_and_read();

  // The same, and where the cache is read on the lock's connection, `also`
  // is run there too, under the lock and in the same round trip: its result
  // is `also_read`. Elsewhere `also_read` is empty, and the caller reads what
  // it needs itself while it holds the lock.
  struct Read {
    nlohmann::json value;
    std::optional<ResultSet> also_read;
  };
  Read lock_and_read_with(const PipelinedStatement& also);

  // Writes `value` and then releases the lock, which lock_and_read took. The
  // lock is released whether or not the write succeeded; a failed write
  // throws its error.
  void write_and_unlock(const nlohmann::json& value);

  // Releases the lock without writing, for a caller whose work failed; an
  // error releasing it is dropped (the lock counts as released then).
  void unlock_quietly() noexcept;

  // Under the lock, removes from the list the first element equal to
  // `element`; a list without it is not written.
  void remove_element(const nlohmann::json& element);

 private:
  bool on_lock_connection() const;
  Read read_on_lock_connection(const std::optional<PipelinedStatement>& also);

  NamedLock& lock_;
  SharedCache& cache_;
  const std::string lock_name_;
  const std::string key_;
};

}  // namespace zkcore::platform
