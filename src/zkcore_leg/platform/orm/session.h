#pragma once
// A session: one per request (and per thread). Owns one connection to the
// host's store and the transactions of the request on it; records created or
// loaded through it refer to it, so it must outlive them.
//
// The record layer uses only the session's registry and connection. The host
// the session was opened on is carried for the layers above, which reach its
// services (settings, cache, lock, signals, loggers) through `host()` and
// include its header themselves.

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zkcore_leg/platform/orm/registry.h"
#include "zkcore_leg/platform/store/connection.h"
#include "zkcore_leg/platform/store/transactions.h"

namespace zkcore::platform {

class Host;

// What a session opens the store for.
enum class SessionPurpose {
  // Reading and writing records. The host's first such session checks that
  // the store records this program's schema version (require_schema_version
  // in orm/schema.h) and throws StoreError when it does not; later ones trust
  // that check.
  records,
  // Looking at the schema as it is, as migrate's check does: no check.
  inspection,
  // Migrating: no check, and a missing SQLite file is created (owner-only).
  migration,
};

class Session {
 public:
  // Opens a connection to `host`'s store for `purpose`; throws StoreError
  // when it cannot, and for `records` when the store's schema is not this
  // program's (see SessionPurpose).
  // A template only so that this layer need not see the host's definition:
  // `H` is always Host, completed where the session is opened.
  template <std::same_as<Host> H>
  explicit Session(H& host, SessionPurpose purpose = SessionPurpose::records)
      : Session(host, host.registry(), host.connection_for_session(purpose),
                [&host](const std::string& message) { host.logger("platform.orm").warning("{}", message); }) {}
  // A session for records whose every wait on the store (for a pooled
  // connection too) ends by `deadline`.
  template <std::same_as<Host> H>
  Session(H& host, ConnectOptions::Deadline deadline)
      : Session(host, host.registry(), host.connection_for_session(SessionPurpose::records, deadline),
                [&host](const std::string& message) { host.logger("platform.orm").warning("{}", message); }) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Host& host() const { return host_; }
  const Registry& registry() const { return registry_; }
  // Logs a warning of the record layer (a stored value that had to be
  // repaired to be shown) through the host's "platform.orm" logger.
  void warn(const std::string& message) const { warn_(message); }
  Connection& connection() { return *connection_; }
  Dialect dialect() const { return connection_->dialect(); }

  Transactions& transactions() { return transactions_; }
  bool in_transaction() const { return transactions_.active(); }
  // Runs `hook` after the outermost transaction commits (at once when none is
  // open), never after a rollback.
  void on_commit(std::function<void()> hook) { transactions_.on_commit(std::move(hook)); }
  // Runs `hook` in the outermost transaction just before its commit (at once
  // when none is open); a hook that throws fails the commit.
  void before_commit(std::function<void()> hook) { transactions_.before_commit(std::move(hook)); }

  // A value that several default functions of one record read (the settings
  // record, for two of a leg's defaults): while create_record applies the
  // defaults of a record, the first call under `what` runs `read` and later
  // ones share its value; outside create_record, `read` runs every time.
  template <class T, class Read>
  std::shared_ptr<const T> read_once_per_create(std::string_view what, Read read) {
    if (!creating_) return std::shared_ptr<const T>(read());
    auto found = read_while_creating_.find(what);
    if (found == read_while_creating_.end()) {
      std::shared_ptr<const T> value(read());
      found = read_while_creating_.emplace(std::string(what), value).first;
    }
    return std::static_pointer_cast<const T>(found->second);
  }

  // Marks the application of one record's defaults, for read_once_per_create.
  class Creating {
   public:
    explicit Creating(Session& session) : session_(session), outer_(session.creating_) { session.creating_ = true; }
    ~Creating() {
      session_.creating_ = outer_;
      if (!outer_) session_.read_while_creating_.clear();
    }
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;

   private:
    Session& session_;
    bool outer_;
  };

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
  Session(Host& host, const Registry& registry, std::shared_ptr<Connection> connection,
          std::function<void(const std::string&)> warn);

  Host& host_;
  const Registry& registry_;
  std::shared_ptr<Connection> connection_;
  Transactions transactions_;
  std::function<void(const std::string&)> warn_;
  bool creating_ = false;
  std::map<std::string, std::shared_ptr<const void>, std::less<>> read_while_creating_;
};

}  // namespace zkcore::platform
