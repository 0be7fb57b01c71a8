/*
 * Builds a named lock from two layers: a table of names that excludes the threads sharing one
 * object, and an optional cross-process lock chosen by the store's URL. Taking a name claims it in
 * the table first and only then asks the cross-process layer; releasing goes the other way round,
 * so the next thread cannot start before the outer lock has been given up. The public calls differ
 * only in the callback they pass to take and release, which do the bookkeeping and clean up after
 * errors.
 */
#include "zkcore_leg/platform/services/named_lock.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "zkcore_leg/platform/services/lock/advisory_lock.h"
#include "zkcore_leg/platform/services/lock/cross_process_lock.h"
#include "zkcore_leg/platform/services/lock/file_lock.h"
#include "zkcore_leg/platform/store/store_location.h"

namespace zkcore::platform {
namespace {

using Clock = CrossProcessLock::Clock;

// "process 4711 (legctl)": the program name is glibc's
// program_invocation_short_name, declared in <errno.h>.
std::string this_process() { return fmt::format("process {} ({})", getpid(), program_invocation_short_name); }

// Threads of the process take a name here first; then, when the store is
// shared with other processes, the cross-process lock.
class ExclusiveNamedLock final : public NamedLock {
 public:
  ExclusiveNamedLock(const LockOptions& options, Clock::time_point command_deadline,
                     std::unique_ptr<CrossProcessLock> other_processes)
      : timeout_ms_(options.timeout_ms),
        command_deadline_(command_deadline),
        other_processes_(std::move(other_processes)) {}

  void lock(std::string_view name) override {
    take(name, [&](const std::string& key, Clock::time_point deadline) {
      // Without a cross-process lock, owning the name among the threads is enough, so the take
      // succeeds at once.
      return !other_processes_ || other_processes_->acquire_until(key, deadline);
    });
  }

  void unlock(std::string_view name) override {
    release(name, [&](const std::string& key) {
      if (other_processes_) other_processes_->release(key);
    });
  }

  bool runs_statements() const override { return other_processes_ && other_processes_->runs_statements(); }

  std::vector<PipelineOutcome> lock_then(std::string_view name, std::span<const PipelinedStatement> then) override {
    // Checked before the name is claimed, so a refusal leaves no entry behind.
    require_statements();
    std::vector<PipelineOutcome> outcomes;
    take(name, [&](const std::string& key, Clock::time_point deadline) {
      std::optional<std::vector<PipelineOutcome>> done = other_processes_->acquire_then(key, deadline, then);
      if (done) outcomes = std::move(*done);
      return done.has_value();
    });
    return outcomes;
  }

  PipelineOutcome unlock_after(std::string_view name, const PipelinedStatement& first) override {
    require_statements();
    PipelineOutcome outcome;
    release(name, [&](const std::string& key) { outcome = other_processes_->release_after(key, first); });
    return outcome;
  }

  PipelineOutcome run_locked(std::string_view name, const PipelinedStatement& work) override {
    require_statements();
    PipelineOutcome outcome;
    take(name, [&](const std::string& key, Clock::time_point deadline) {
      std::optional<PipelineOutcome> done = other_processes_->run_locked(key, deadline, work);
      if (done) outcome = std::move(*done);
      return done.has_value();
    });
    // The name leaves the table without going through release, which would send a second unlock
    // for a lock that is already gone.
    forget(std::string(name));  // released in the same round trip
    return outcome;
  }

  StatementCounts counts() const override { return other_processes_ ? other_processes_->counts() : StatementCounts{}; }

 private:
  // A name missing from states_ is free. A name in any of these states keeps other threads out,
  // but only a held one can be released.
  enum class State { taking, held, releasing };

  // Takes `name` among the threads, then among processes with `acquire`
  // (the key and the deadline; false when another process holds it).
  template <class Acquire>
  void take(std::string_view name, Acquire acquire) {
    if (name.empty()) throw std::invalid_argument("a lock needs a name");
    std::string key(name);
    // Both waits share this one deadline: with a timeout of 10000 ms, 4000 ms spent waiting for
    // threads leaves 6000 ms for other processes. An earlier command deadline shortens the total.
    auto deadline = std::min(Clock::now() + std::chrono::milliseconds(timeout_ms_), command_deadline_);
    wait_for_other_threads(key, deadline);
    bool taken = false;
    try {
      // Runs without mutex_, so a long wait for another process does not block the bookkeeping of
      // other names.
      taken = acquire(key, deadline);
    } catch (...) {
      // Without this the name would stay in the taking state, and every later lock of it through
      // this object would time out.
      forget(key);
      throw;
    }
    if (!taken) {
      forget(key);
      throw timeout(key, "another process holds it");
    }
    set_state(key, State::held);
  }

  // Releases `name` among processes with `release_held`, then among threads,
  // also when `release_held` fails.
  template <class Release>
  void release(std::string_view name, Release release_held) {
    // Throws before anything is released if the name is not held, so the table stays unchanged.
    std::string key = start_release(name);
    try {
      release_held(key);
    } catch (...) {
      forget(key);
      throw;
    }
    forget(key);
  }

  void require_statements() const {
    // Also protects the callers' use of other_processes_, since runs_statements is false when that
    // pointer is null.
    if (!runs_statements()) throw std::logic_error("this named lock runs no statements on the store");
  }

  void wait_for_other_threads(const std::string& key, Clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    // The condition is tested before any waiting, so a free name is claimed here even when the
    // deadline has already passed.
    if (!changed_.wait_until(guard, deadline, [&] { return !states_.contains(key); })) {
      throw timeout(key, "another thread of this process holds it");
    }
    // Inserted under the same guard that saw the name free; otherwise two woken threads could both
    // claim it.
    states_.emplace(key, State::taking);
  }

  std::string start_release(std::string_view name) {
    std::lock_guard guard(mutex_);
    auto found = states_.find(name);
    if (found == states_.end() || found->second != State::held) {
      throw std::logic_error(
          fmt::format("{} does not hold the lock \"{}\" that it was asked to release", this_process(), name));
    }
    // The entry stays in the table while the cross-process release runs, which keeps new takers
    // waiting and makes a second concurrent unlock fail the check above.
    found->second = State::releasing;
    return found->first;
  }

  void set_state(const std::string& key, State state) {
    std::lock_guard guard(mutex_);
    states_.at(key) = state;
  }

  void forget(const std::string& key) {
    {
      std::lock_guard guard(mutex_);
      states_.erase(key);
    }
    // Waiters for different names share this condition variable, so all are woken; waking just one
    // could pick a thread that waits for another name.
    changed_.notify_all();
  }

  LockTimeout timeout(const std::string& key, const char* holder) const {
    // Names the bound that ended the wait: with a 10000 ms timeout and a command deadline 3000 ms
    // away, the wait stops after about 3000 ms, and reporting 10000 ms would mislead.
    if (Clock::now() >= command_deadline_) {
      return LockTimeout(fmt::format("{} could not take the lock \"{}\" before the command's deadline: {}",
                                     this_process(), key, holder));
    }
    return LockTimeout(
        fmt::format("{} could not take the lock \"{}\" within {} ms: {}", this_process(), key, timeout_ms_, holder));
  }

  const int timeout_ms_;
  const Clock::time_point command_deadline_;                 // see ConnectOptions::deadline
  const std::unique_ptr<CrossProcessLock> other_processes_;  // none for an in-memory store
  std::mutex mutex_;
  std::condition_variable changed_;  // a name left states_
  // The transparent comparator lets start_release look up a string_view without building a string.
  std::map<std::string, State, std::less<>> states_;
};

std::unique_ptr<CrossProcessLock> open_cross_process_lock(const std::string& store_url, int timeout_ms,
                                                          const ConnectOptions& connect) {
  StoreLocation store = locate_store(store_url);
  // A null result tells ExclusiveNamedLock to exclude threads only.
  if (store.kind == StoreUrlKind::sqlite_memory) return nullptr;
  if (store.kind == StoreUrlKind::sqlite_file) return open_file_lock(store.sqlite_path);
  return open_advisory_lock(store_url, timeout_ms, connect);
}

}  // namespace

std::unique_ptr<NamedLock> open_named_lock(const std::string& store_url, const LockOptions& options,
                                           const ConnectOptions& connect) {
  if (options.timeout_ms <= 0) {
    throw std::invalid_argument(fmt::format("the lock timeout must be positive, not {} ms", options.timeout_ms));
  }
  return std::make_unique<ExclusiveNamedLock>(options, connect.deadline,
                                              open_cross_process_lock(store_url, options.timeout_ms, connect));
}

}  // namespace zkcore::platform
