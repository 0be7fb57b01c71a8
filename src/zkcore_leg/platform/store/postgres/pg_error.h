#pragma once
// Turns a failed PostgreSQL call into the store's exception kinds, by the
// server's SQLSTATE and the state of the connection:
//   23505, 23503, 23502, 23514          IntegrityError with the constraint name
//   55P03, 57014 from a lock timeout    StoreBusy
//   08xxx, 57P01-57P03, a dead socket   ConnectionLost
//   40P01, 40001                        StoreError saying the transaction was aborted
//   anything else                       StoreError
// Messages hold the server's primary message, the SQLSTATE and the statement
// text; never its detail, which quotes row values, and never a parameter
// value: a parameter the server quotes back is replaced by its position.

#include <libpq-fe.h>

#include <span>
#include <string>
#include <string_view>

namespace platform::postgres {

struct FailedStatement {
  std::string_view sql;
  // The texts sent as parameters, to be kept out of the message.
  std::span<const std::string> params;
  // A lost connection during COMMIT leaves the outcome unknown.
  bool is_commit = false;
};

// `result` may be null (libpq could not even send the statement).
[[noreturn]] void throw_statement_error(PGconn* conn, const PGresult* result, const FailedStatement& statement);

}  // namespace platform::postgres
