#include "zkcore_leg/platform/store/transactions.h"

#include <exception>
#include <string>

#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::platform {
namespace {

std::string savepoint_name(std::size_t depth) { return "sp" + std::to_string(depth); }

std::string text_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs every hook of a committed transaction; one that fails does not keep
// the others from running.
void run_after_commit(std::vector<std::function<void()>>& hooks) {
  std::exception_ptr first_failure;
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) throw AfterCommitError(text_of(first_failure), first_failure);
}

}  // namespace

Transactions::~Transactions() {
  if (!active()) return;
  try {
    connection_.rollback();
  } catch (const std::exception&) {
    // The connection is going away with the session; the server rolls back.
  }
}

void Transactions::begin() {
  if (active()) {
    connection_.savepoint(savepoint_name(levels_.size()));
  } else {
    connection_.begin();
  }
  levels_.emplace_back(hooks_.size(), pre_commit_.size());
}

void Transactions::commit() {
  if (!active()) throw TransactionManagementError("commit without an open transaction");
  if (levels_.size() > 1) {
    std::string name = savepoint_name(levels_.size() - 1);
    auto [hooks_at_start, pre_commit_at_start] = levels_.back();
    levels_.pop_back();
    try {
      connection_.release_savepoint(name);
    } catch (...) {
      // The block ends either way: when its work cannot be kept (PostgreSQL
      // refuses to release a savepoint after a failed statement), it is
      // rolled back, with its hooks, and the outer block goes on.
      hooks_.resize(hooks_at_start);
      pre_commit_.resize(pre_commit_at_start);
      try {
        connection_.rollback_to_savepoint(name);
        connection_.release_savepoint(name);
      } catch (const std::exception&) {
        // The connection is gone; the error below says so already.
      }
      throw;
    }
    return;
  }
  std::vector<std::function<void()>> hooks;
  try {
    // A hook may add hooks of either kind: each is run in turn (an index, as
    // the vector may grow while it is walked).
    for (std::size_t i = 0; i < pre_commit_.size(); ++i) {  // NOLINT(modernize-loop-convert)
      std::function<void()> hook = std::move(pre_commit_[i]);
      hook();
    }
    connection_.commit();
    hooks.swap(hooks_);
  } catch (...) {
    end_outermost();
    // A store may keep the transaction open after a failed COMMIT (SQLite
    // does): end it, so the next block starts afresh.
    try {
      connection_.rollback();
    } catch (const std::exception&) {
      // Nothing was open any more, or the connection is gone.
    }
    throw;
  }
  end_outermost();
  run_after_commit(hooks);
}

void Transactions::rollback() {
  if (!active()) throw TransactionManagementError("rollback without an open transaction");
  if (levels_.size() > 1) {
    std::string name = savepoint_name(levels_.size() - 1);
    hooks_.resize(levels_.back().first);
    pre_commit_.resize(levels_.back().second);
    levels_.pop_back();
    connection_.rollback_to_savepoint(name);
    connection_.release_savepoint(name);
    return;
  }
  end_outermost();
  connection_.rollback();
}

void Transactions::on_commit(std::function<void()> hook) {
  if (active()) {
    hooks_.push_back(std::move(hook));
  } else {
    hook();
  }
}

void Transactions::before_commit(std::function<void()> hook) {
  if (active()) {
    pre_commit_.push_back(std::move(hook));
  } else {
    hook();
  }
}

void Transactions::end_outermost() {
  levels_.clear();
  hooks_.clear();
  pre_commit_.clear();
}

Atomic::~Atomic() {
  if (done_) return;
  try {
    transactions_.rollback();
  } catch (const std::exception&) {
    // Destructors must not throw; a failed rollback means the connection is
    // gone, and the server has rolled the transaction back itself.
  }
}

void Atomic::commit() {
  // The block ends here whether the commit succeeds or not (a failed commit
  // rolls its block back itself), so the destructor has nothing left to do.
  done_ = true;
  transactions_.commit();
}

}  // namespace zkcore::platform
