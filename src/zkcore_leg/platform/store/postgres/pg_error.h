#pragma once
// Turns a failed PostgreSQL call into the store's exception kinds, by the
// server's SQLSTATE and the state of the connection:
//   23505, 23503, 23502, 23514          IntegrityError with the constraint name
//   55P03, 57014 from a lock timeout    StoreBusy
//   08xxx, 57P01-57P03, a dead socket   ConnectionLost, or CommitInDoubt for
//                                       a COMMIT that was sent
//   40P01, 40001                        StoreError saying the transaction was aborted
//   anything else                       StoreError
// Messages hold the server's primary message, the SQLSTATE and the statement
// text; never its detail, which quotes row values, and never a parameter
// value: a parameter the server quotes back is replaced by its position.

#include <libpq-fe.h>

#include <span>
#include <string>
#include <string_view>

namespace zkcore::platform::postgres {

// What a connection lost during a statement leaves unsettled, which its
// error says and no more.
enum class AtStake {
  statement,    // no transaction was open: whether the statement took effect is not known
  transaction,  // a transaction was open and COMMIT was not sent: it was not committed
  commit,       // COMMIT was sent and not answered: whether it was committed is unknown
};

struct FailedStatement {
  std::string_view sql;
  // The texts sent as parameters, to be kept out of the message.
  std::span<const std::string> params;
  AtStake at_stake = AtStake::statement;
};

// `result` may be null (libpq could not even send the statement).
[[noreturn]] void throw_statement_error(PGconn* conn, const PGresult* result, const FailedStatement& statement);

// The connection was lost for `cause` ("server closed the connection
// unexpectedly", "no answer within 32000 ms"): ConnectionLost, or
// CommitInDoubt when the commit is at stake.
[[noreturn]] void throw_connection_lost(std::string_view cause, const FailedStatement& statement);

}  // namespace zkcore::platform::postgres
