#include "zkcore_leg/platform/host/connection_pool.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::platform {

struct ConnectionPool::State {
  State(int size, Open open) : size(size), open(std::move(open)) {}

  const int size;
  const Open open;
  mutable std::mutex mutex;
  std::condition_variable returned;
  // The most recently returned last, and taken first: the connections in use
  // stay few and warm, and the others are the ones a restart finds idle.
  std::vector<std::unique_ptr<Connection>> idle;
  int open_count = 0;  // idle and in use
  ConnectionPoolStats counts;

  void give_back(Connection* connection) {
    std::unique_ptr<Connection> owned(connection);
    bool keep = owned->reusable();
    if (keep) owned->set_deadline(Deadline::max());
    {
      std::lock_guard lock(mutex);
      --counts.in_use;
      if (keep) {
        idle.push_back(std::move(owned));
      } else {
        --open_count;
      }
    }
    returned.notify_one();
    // A dropped connection closes here, outside the lock.
  }
};

namespace {

// Waits on `condition` until `deadline`, or without end for Deadline::max().
bool wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                ConnectionPool::Deadline deadline) {
  if (deadline == ConnectionPool::Deadline::max()) {
    condition.wait(lock);
    return true;
  }
  return condition.wait_until(lock, deadline) == std::cv_status::no_timeout;
}

}  // namespace

ConnectionPool::ConnectionPool(int size, Open open) : state_(std::make_shared<State>(size, std::move(open))) {
  state_->counts.size = size;
}

ConnectionPool::~ConnectionPool() = default;

std::shared_ptr<Connection> ConnectionPool::take(Deadline deadline) {
  State& state = *state_;
  std::unique_ptr<Connection> connection;
  std::unique_lock lock(state.mutex);
  bool waited = false;
  for (;;) {
    while (!state.idle.empty()) {
      std::unique_ptr<Connection> candidate = std::move(state.idle.back());
      state.idle.pop_back();
      if (candidate->reusable()) {
        connection = std::move(candidate);
        break;
      }
      --state.open_count;
    }
    if (connection || state.open_count < state.size) break;
    if (!waited) ++state.counts.waits;
    waited = true;
    if (!wait_until(state.returned, lock, deadline) && state.idle.empty() && state.open_count >= state.size) {
      ++state.counts.timeouts;
      throw StoreBusy("no store connection came free by the request's deadline (all " + std::to_string(state.size) +
                      " are in use)");
    }
  }
  if (!connection) {
    // A place is taken before the connection is opened, outside the lock.
    ++state.open_count;
    lock.unlock();
    try {
      connection = state.open(deadline);
    } catch (...) {
      lock.lock();
      --state.open_count;
      lock.unlock();
      state.returned.notify_one();
      throw;
    }
    lock.lock();
    ++state.counts.opened;
  }
  ++state.counts.in_use;
  lock.unlock();
  connection->set_deadline(deadline);
  return {connection.release(), [pool = state_](Connection* given) { pool->give_back(given); }};
}

ConnectionPoolStats ConnectionPool::stats() const {
  std::lock_guard lock(state_->mutex);
  ConnectionPoolStats out = state_->counts;
  out.idle = static_cast<std::int64_t>(state_->idle.size());
  return out;
}

}  // namespace zkcore::platform
