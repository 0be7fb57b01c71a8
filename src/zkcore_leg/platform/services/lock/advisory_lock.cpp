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

namespace zkcore::platform {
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

// One round trip: the select list runs in order, so the wait for the lock is
// bounded by the lock_timeout set just before it.
constexpr const char* take_sql =
    "SELECT set_config('lock_timeout', ?, false), pg_advisory_lock(hashtextextended(?, 0))";
constexpr const char* release_sql = "SELECT pg_advisory_unlock(hashtextextended(?, 0))";

PipelinedStatement chained(PipelinedStatement statement) {
  statement.chained = true;
  return statement;
}

PipelinedStatement unchained(PipelinedStatement statement) {
  statement.chained = false;
  return statement;
}

// Whether the take of a pipeline took the lock; a store error other than the
// lock timeout is passed on.
bool taken(const PipelineOutcome& take) {
  if (!take.error) return true;
  try {
    std::rethrow_exception(take.error);
  } catch (const StoreBusy&) {
    return false;
  }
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
      connection_->execute(take_sql, {lock_timeout_until(deadline), name});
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
    check_held(name);
    ResultSet result;
    try {
      result = connection_->execute(release_sql, {name});
    } catch (const ConnectionLost& e) {
      lost_while_releasing(name, e);
    }
    check_released(name, result);
  }

  bool runs_statements() const override { return true; }

  std::optional<std::vector<PipelineOutcome>> acquire_then(const std::string& name, Clock::time_point deadline,
                                                           std::span<const PipelinedStatement> then) override {
    std::lock_guard guard(mutex_);
    if (!connection_) reconnect();
    std::vector<PipelinedStatement> statements = {take(name, deadline)};
    for (const PipelinedStatement& statement : then) statements.push_back(chained(statement));
    std::vector<PipelineOutcome> outcomes = run(statements);
    if (!taken(outcomes[0])) return std::nullopt;
    held_on_[name] = generation_;
    outcomes.erase(outcomes.begin());
    return outcomes;
  }

  PipelineOutcome release_after(const std::string& name, const PipelinedStatement& first) override {
    std::lock_guard guard(mutex_);
    check_held(name);
    std::vector<PipelineOutcome> outcomes;
    try {
      outcomes = run({unchained(first), {.sql = release_sql, .params = {name}, .chained = false}});
    } catch (const ConnectionLost& e) {
      lost_while_releasing(name, e);
    }
    check_released(name, outcomes[1]);
    return std::move(outcomes[0]);
  }

  // The release runs even when the take failed: a lock this connection does
  // not hold is left alone by the server (pg_advisory_unlock answers false),
  // and a take that timed out leaves nothing to release.
  std::optional<PipelineOutcome> run_locked(const std::string& name, Clock::time_point deadline,
                                            const PipelinedStatement& work) override {
    std::lock_guard guard(mutex_);
    if (!connection_) reconnect();
    std::vector<PipelineOutcome> outcomes =
        run({take(name, deadline), chained(work), {.sql = release_sql, .params = {name}, .chained = false}});
    if (!taken(outcomes[0])) return std::nullopt;
    check_released(name, outcomes[2]);
    return std::move(outcomes[1]);
  }

  StatementCounts counts() const override {
    std::lock_guard guard(mutex_);
    StatementCounts total = dropped_;
    if (connection_) total += connection_->counts();
    return total;
  }

 private:
  PipelinedStatement take(const std::string& name, Clock::time_point deadline) const {
    return {.sql = take_sql, .params = {lock_timeout_until(deadline), name}, .chained = false};
  }

  // Runs `statements` on the lock's connection; a lost connection is dropped,
  // and every lock taken on it with it.
  std::vector<PipelineOutcome> run(const std::vector<PipelinedStatement>& statements) {
    try {
      return connection_->execute_pipeline(statements);
    } catch (const ConnectionLost&) {
      drop_connection();
      throw;
    }
  }

  // Forgets `name`, and throws when the connection that took it is gone.
  void check_held(const std::string& name) {
    auto taken = held_on_.extract(name);
    if (taken.empty() || !connection_ || taken.mapped() != generation_) throw ConnectionLost(lost_message(name));
  }

  [[noreturn]] void lost_while_releasing(const std::string& name, const ConnectionLost& e) {
    drop_connection();
    throw ConnectionLost(fmt::format("{} ({})", lost_message(name), e.what()));
  }

  static void check_released(const std::string& name, const ResultSet& result) {
    if (!as_bool(result.rows.at(0).at(0))) {
      throw StoreError(fmt::format("the store did not hold the advisory lock \"{}\" any more", name));
    }
  }

  static void check_released(const std::string& name, const PipelineOutcome& release) {
    if (release.error) std::rethrow_exception(release.error);
    check_released(name, release.result.value());
  }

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

}  // namespace zkcore::platform
