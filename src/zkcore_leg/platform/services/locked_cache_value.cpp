/*
 * Reads and rewrites one cache entry under a named lock, by one of two routes that
 * on_lock_connection picks at each call. If both the lock and the cache allow it, the statement
 * travels with the lock or unlock on the lock's connection; otherwise lock, cache call and unlock
 * follow one another. After a successful read the lock stays held until write_and_unlock or
 * unlock_quietly.
 */
#include "zkcore_leg/platform/services/locked_cache_value.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/services/cache/table_cache.h"

namespace zkcore::platform {
namespace {

const ResultSet& result_of(const PipelineOutcome& outcome) {
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.result.value();
}

}  // namespace

LockedCacheValue::LockedCacheValue(NamedLock& lock, SharedCache& cache, std::string lock_name, std::string key)
    : lock_(lock), cache_(cache), lock_name_(std::move(lock_name)), key_(std::move(key)) {}

bool LockedCacheValue::on_lock_connection() const { return lock_.runs_statements() && cache_.in_store_table(); }

nlohmann::json LockedCacheValue::lock_and_read() {
  if (on_lock_connection()) return read_on_lock_connection({}).value;
  lock_.lock(lock_name_);
  try {
    return cache_.get_cache(key_);
  } catch (...) {
    unlock_quietly();
    throw;
  }
}

LockedCacheValue::Read LockedCacheValue::lock_and_read_with(const PipelinedStatement& also) {
  if (on_lock_connection()) return read_on_lock_connection(also);
  return {.value = lock_and_read(), .also_read = std::nullopt};
}

LockedCacheValue::Read LockedCacheValue::read_on_lock_connection(const std::optional<PipelinedStatement>& also) {
  std::vector<PipelinedStatement> statements = {table_cache_read(key_)};
  if (also) statements.push_back(*also);
  // Stays outside the try block: when lock_then throws, the lock is not held and there is nothing
  // to release.
  std::vector<PipelineOutcome> outcomes = lock_.lock_then(lock_name_, statements);
  // A failed statement does not make lock_then throw; its error surfaces in result_of while the
  // lock is still held, so the catch has to release it.
  try {
    Read read{.value = table_cache_value(result_of(outcomes.at(0))), .also_read = std::nullopt};
    if (also) read.also_read = result_of(outcomes.at(1));
    return read;
  } catch (...) {
    unlock_quietly();
    throw;
  }
}

void LockedCacheValue::write_and_unlock(const nlohmann::json& value) {
  if (on_lock_connection()) {
    // By the time result_of throws a write error, the lock has already been released.
    result_of(lock_.unlock_after(lock_name_, table_cache_write(key_, value)));
    return;
  }
  try {
    cache_.update_cache(key_, value);
  } catch (...) {
    unlock_quietly();
    throw;
  }
  lock_.unlock(lock_name_);
}

void LockedCacheValue::unlock_quietly() noexcept {
  try {
    lock_.unlock(lock_name_);
  } catch (...) {
    // The lock counts as released after a failed unlock (see NamedLock).
  }
}

void LockedCacheValue::remove_element(const nlohmann::json& element) {
  if (on_lock_connection()) {
    result_of(lock_.run_locked(lock_name_, table_cache_remove_element(key_, element)));
    return;
  }
  nlohmann::json list = lock_and_read();
  // A value that is not an array counts as lacking the element. Removing 7 from [7, 9, 7] leaves
  // [9, 7].
  auto found = list.is_array() ? std::find(list.begin(), list.end(), element) : list.end();
  if (found == list.end()) {
    lock_.unlock(lock_name_);
    return;
  }
  list.erase(found);
  write_and_unlock(list);
}

}  // namespace zkcore::platform
