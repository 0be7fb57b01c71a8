#pragma once
// A session: one per request (and per thread). Owns one connection to the
// host's store and the transactions of the request on it; records created or
// loaded through it refer to it, so it must outlive them.

#include <functional>
#include <memory>

#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/store/transactions.h"

namespace platform {

class Session {
 public:
  // Opens a connection to the host's store; throws StoreError when it cannot.
  explicit Session(Host& host);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Host& host() const { return host_; }
  const Registry& registry() const { return host_.registry(); }
  Connection& connection() { return *connection_; }
  Dialect dialect() const { return connection_->dialect(); }

  Transactions& transactions() { return transactions_; }
  bool in_transaction() const { return transactions_.active(); }
  // Runs `hook` after the outermost transaction commits (at once when none is
  // open), never after a rollback.
  void on_commit(std::function<void()> hook) { transactions_.on_commit(std::move(hook)); }

  // Runs `work` in a transaction (a savepoint when one is open): commits when
  // it returns, rolls back when it throws, and passes the error on.
  template <class F>
  decltype(auto) atomic(F&& work) {
    Atomic block(transactions_);
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      block.commit();
    } else {
      decltype(auto) result = work();
      block.commit();
      return result;
    }
  }

 private:
  Host& host_;
  std::shared_ptr<Connection> connection_;
  Transactions transactions_;
};

}  // namespace platform
