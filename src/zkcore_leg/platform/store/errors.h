#pragma once
// Errors raised by the store layer. Each kind is its own type so callers can
// catch exactly what they handle; all derive from StoreError.

#include <exception>
#include <stdexcept>
#include <string>

namespace zkcore::platform {

// Any failure reported by the store: a refused statement, a busy or lost
// database, a misuse of transactions.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A unique, not-null, check or foreign-key constraint refused the statement.
// `constraint()` names it: the name the schema gave it, or, where the store
// does not report one (a SQLite foreign key), the empty text.
class IntegrityError : public StoreError {
 public:
  IntegrityError(std::string constraint, const std::string& message)
      : StoreError(message), constraint_(std::move(constraint)) {}
  const std::string& constraint() const { return constraint_; }

 private:
  std::string constraint_;
};

// The connection to the store is gone (server restarted, backend terminated,
// network cut, or a server that stopped answering within the statement
// bound). A transaction that was open on it was not committed; a statement
// sent outside a transaction may or may not have taken effect. Nothing is
// retried. Open a new session to go on.
class ConnectionLost : public StoreError {
 public:
  using StoreError::StoreError;
};

// The connection was lost after COMMIT was sent and before the server
// answered it: the transaction may have been committed or not, and only a
// look at the store tells which. Nothing is retried: running the work again
// blindly may do it twice. The connection is gone, as after ConnectionLost.
class CommitInDoubt : public StoreError {
 public:
  using StoreError::StoreError;
};

// The transaction was committed, and a step meant to follow its commit (an
// on-commit hook: releasing a reserved port, say) failed. The commit stands:
// running the work again would do it twice. Every hook of the transaction
// was run; `first_failure()` is the error of the first one that failed, and
// the message quotes it (`failure`, its text).
class AfterCommitError : public StoreError {
 public:
  AfterCommitError(const std::string& failure, std::exception_ptr first_failure)
      : StoreError("the transaction was committed, but a step after its commit failed: " + failure),
        first_failure_(std::move(first_failure)) {}
  const std::exception_ptr& first_failure() const { return first_failure_; }

 private:
  std::exception_ptr first_failure_;
};

// The store could not take a lock within its bound: SQLite's busy timeout, or
// PostgreSQL's lock_timeout.
class StoreBusy : public StoreError {
 public:
  using StoreError::StoreError;
};

// Transactions used the wrong way: a locking read outside a transaction, a
// commit without a begin.
class TransactionManagementError : public StoreError {
 public:
  using StoreError::StoreError;
};

}  // namespace zkcore::platform
