#include "zkcore_leg/platform/services/lock/advisory_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "zkcore_leg/platform/store/connection.h"
#include "zkcore_leg/platform/store/errors.h"

namespace platform {
namespace {

// The lock's connection: the store's bounds, where a statement may wait for
// a lock up to the lock timeout before its own statement timeout begins. The
// wait itself is bounded by lock_timeout, set for each acquire.
ConnectOptions lock_connection(const ConnectOptions& store, int timeout_ms) {
  ConnectOptions options = store;
  options.busy_timeout_ms = timeout_ms;
  options.statement_timeout_ms = store.statement_timeout_ms + timeout_ms;
  return options;
}

// What is left until `deadline`, rounded up, and at least 1 ms so that the
// lock is tried once (a lock_timeout of 0 would wait forever).
std::string lock_timeout_until(CrossProcessLock::Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - CrossProcessLock::Clock::now());
  return fmt::format("{}ms", std::max<std::int64_t>(left.count(), 1));
}

std::string lost_message(const std::string& name) {
  return fmt::format(
      "the connection that held the lock \"{}\" was lost, so the server released the lock then; another process may "
      "have held it since",
      name);
}

class AdvisoryLock final : public CrossProcessLock {
 public:
  AdvisoryLock(std::string url, int timeout_ms, const ConnectOptions& store)
      : url_(std::move(url)), options_(lock_connection(store, timeout_ms)) {
    reconnect();
  }

  bool acquire_until(const std::string& name, Clock::time_point deadline) override {
    std::lock_guard guard(mutex_);
    if (!connection_) reconnect();
    try {
      // One round trip: the select list runs in order, so the wait for the
      // lock is bounded by the lock_timeout set just before it.
      connection_->execute("SELECT set_config('lock_timeout', ?, false), pg_advisory_lock(hashtextextended(?, 0))",
                           {lock_timeout_until(deadline), name});
    } catch (const StoreBusy&) {
      return false;
    } catch (const ConnectionLost&) {
      drop_connection();
      throw;
    }
    held_on_[name] = generation_;
    return true;
  }

  void release(const std::string& name) override {
    std::lock_guard guard(mutex_);
    auto taken = held_on_.extract(name);
    if (taken.empty() || !connection_ || taken.mapped() != generation_) throw ConnectionLost(lost_message(name));
    ResultSet result;
    try {
      result = connection_->execute("SELECT pg_advisory_unlock(hashtextextended(?, 0))", {name});
    } catch (const ConnectionLost& e) {
      drop_connection();
      throw ConnectionLost(fmt::format("{} ({})", lost_message(name), e.what()));
    }
    if (!as_bool(result.rows.at(0).at(0))) {
      throw StoreError(fmt::format("the store did not hold the advisory lock \"{}\" any more", name));
    }
  }

  StatementCounts counts() const override {
    std::lock_guard guard(mutex_);
    StatementCounts total = dropped_;
    if (connection_) total += connection_->counts();
    return total;
  }

 private:
  void reconnect() {
    auto fresh = connect(url_, options_);
    fresh->execute("SELECT set_config('client_connection_check_interval', ?, false)", {std::string("200ms")});
    drop_connection();
    connection_ = std::move(fresh);
    ++generation_;
  }

  void drop_connection() {
    if (connection_) dropped_ += connection_->counts();
    connection_.reset();
  }

  const std::string url_;
  const ConnectOptions options_;
  mutable std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  StatementCounts dropped_;       // sent on the connections lost before this one
  std::uint64_t generation_ = 0;  // counts the connections opened, so a lock knows whether its own is still there
  std::map<std::string, std::uint64_t> held_on_;  // name -> the generation of the connection that took it
};

}  // namespace

std::unique_ptr<CrossProcessLock> open_advisory_lock(const std::string& url, int timeout_ms,
                                                     const ConnectOptions& store) {
  return std::make_unique<AdvisoryLock>(url, timeout_ms, store);
}

}  // namespace platform
