/*
 * Keeps cached JSON values in a map for as long as the cache object lives. Every access to the map
 * takes the same mutex, so threads may share one cache.
 */
#include "zkcore_leg/platform/services/cache/memory_cache.h"

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace zkcore::platform {
namespace {

class MemoryCache final : public SharedCache {
 public:
  nlohmann::json get_cache(std::string_view key) override {
    std::lock_guard guard(mutex_);
    auto found = values_.find(key);
    // A missing key reads as an empty array, just like a stored empty array; cache_exists() tells
    // them apart. The value is copied out while the lock is held.
    return found == values_.end() ? nlohmann::json::array() : found->second;
  }

  void update_cache(std::string_view key, const nlohmann::json& value) override {
    std::lock_guard guard(mutex_);
    values_.insert_or_assign(std::string(key), value);
  }

  bool cache_exists(std::string_view key) override {
    std::lock_guard guard(mutex_);
    return values_.find(key) != values_.end();
  }

  void cache_clear() override {
    std::lock_guard guard(mutex_);
    values_.clear();
  }

  StatementCounts counts() const override { return {}; }

 private:
  std::mutex mutex_;
  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, nlohmann::json, std::less<>> values_;
};

}  // namespace

std::unique_ptr<SharedCache> open_memory_cache() { return std::make_unique<MemoryCache>(); }

}  // namespace zkcore::platform
