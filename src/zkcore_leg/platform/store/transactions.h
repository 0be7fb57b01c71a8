#pragma once
// The transactions of one session over its connection.
//
// `begin` opens a transaction, or a savepoint when one is already open, so
// blocks nest; `commit` and `rollback` end the innermost block. `on_commit(fn)`
// runs `fn` once after the outermost transaction commits, at once when no
// transaction is open, and never when the block it was registered in rolls
// back. Hooks run in registration order, every one of them even when one
// throws: the transaction is committed then, so the committer gets
// AfterCommitError (carrying the first hook's error), never an error that
// reads as a failed commit. `before_commit(fn)` runs `fn` inside the
// outermost transaction just before its COMMIT (at once when none is open),
// in registration order, dropped with a block that rolls back: for work that
// should hold its locks as briefly as it can. One that throws fails the
// commit: the transaction is rolled back and the error reaches the
// committer. Not thread-safe: one per session.
//
// A commit that fails ends its block all the same: a nested block is rolled
// back to its savepoint with its hooks (the outer block goes on); the
// outermost transaction is rolled back (for example after a lost connection
// or a deferred constraint), its hooks dropped. The error reaches the caller;
// nothing is ever retried. After CommitInDoubt the transaction may have been
// committed all the same, but its hooks are dropped too: they run only after
// a commit that was seen.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

class Transactions {
 public:
  explicit Transactions(Connection& connection) : connection_(connection) {}
  ~Transactions();
  Transactions(const Transactions&) = delete;
  Transactions& operator=(const Transactions&) = delete;

  bool active() const { return !levels_.empty(); }
  std::size_t depth() const { return levels_.size(); }

  void begin();
  void commit();
  void rollback();
  void on_commit(std::function<void()> hook);
  void before_commit(std::function<void()> hook);

 private:
  void end_outermost();

  Connection& connection_;
  // hooks_.size() and pre_commit_.size() when each block began.
  std::vector<std::pair<std::size_t, std::size_t>> levels_;
  std::vector<std::function<void()>> hooks_;
  std::vector<std::function<void()>> pre_commit_;
};

// A block of work in a transaction: begins when constructed, commits with
// `commit()`, rolls back when destroyed without a commit (an exception left
// the block).
class Atomic {
 public:
  explicit Atomic(Transactions& transactions) : transactions_(transactions) { transactions_.begin(); }
  ~Atomic();
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;
  void commit();

 private:
  Transactions& transactions_;
  bool done_ = false;
};

}  // namespace zkcore::platform
