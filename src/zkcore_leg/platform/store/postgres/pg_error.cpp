/*
 * Reads the SQLSTATE and message of a failed call, picks the exception kind and throws it.
 * throw_statement_error tests for a lost connection before it looks at the other codes and hands
 * that case to throw_connection_lost, which words the error by what was at stake. The helpers
 * share no state; where there is no result, the text comes from the connection instead.
 */
#include "zkcore_leg/platform/store/postgres/pg_error.h"

#include <fmt/format.h>

#include "zkcore_leg/platform/store/constraint_names.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::platform::postgres {
namespace {

// PQresultErrorField gives null for a field the server did not send, and there may be no result at
// all. Both become an empty string, so callers test with empty() and no string is built from null.
std::string error_field(const PGresult* result, int code) {
  const char* value = result ? PQresultErrorField(result, code) : nullptr;
  return value ? value : "";
}

std::string first_line(std::string_view text) {
  // Without a newline, find gives npos and substr keeps the whole text. "a \r\nb" is cut to "a \r"
  // and then trimmed to "a".
  std::string_view line = text.substr(0, text.find('\n'));
  while (line.ends_with(' ') || line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// The server's primary message, or libpq's own when the failure happened on
// the client side (no server message).
std::string primary_message(PGconn* conn, const PGresult* result) {
  std::string primary = error_field(result, PG_DIAG_MESSAGE_PRIMARY);
  if (!primary.empty()) return primary;
  std::string libpq = first_line(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
  return libpq.empty() ? first_line(PQerrorMessage(conn)) : libpq;
}

// The server quotes a rejected input back ('invalid input syntax for type
// inet: "..."'); a parameter may be a secret.
std::string without_params(std::string message, std::span<const std::string> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // An empty parameter would be searched for as two adjacent quotes, and would replace an empty
    // quoted name or value that has nothing to do with it.
    if (params[i].empty()) continue;
    std::string quoted = "\"" + params[i] + "\"";
    std::string placeholder = fmt::format("\"(parameter ${})\"", i + 1);
    for (auto pos = message.find(quoted); pos != std::string::npos; pos = message.find(quoted, pos)) {
      message.replace(pos, quoted.size(), placeholder);
      // Resuming after the inserted text keeps the loop finite: a parameter whose value is itself
      // (parameter $1) would otherwise match its own replacement forever.
      pos += placeholder.size();
    }
  }
  return message;
}

// The server can announce a shutdown (57P01, 57P02) while the socket still reads as open, so the
// codes are tested as well as the status.
bool is_connection_failure(PGconn* conn, const std::string& sqlstate) {
  return PQstatus(conn) == CONNECTION_BAD || sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

// In order: unique, foreign key, not-null and check violations.
bool is_integrity_failure(const std::string& sqlstate) {
  return sqlstate == "23505" || sqlstate == "23503" || sqlstate == "23502" || sqlstate == "23514";
}

bool is_lock_timeout(const std::string& sqlstate, const std::string& primary) {
  // 57014 stands for a cancelled query whatever the cause, so the message has to tell a lock
  // timeout from a statement timeout, which ends as a plain StoreError.
  return sqlstate == "55P03" || (sqlstate == "57014" && primary.find("lock timeout") != std::string::npos);
}

// PostgreSQL 15 reports no name for a not-null constraint: it gets the name
// the schema would give it, the same on every store.
std::string constraint_name(const PGresult* result) {
  std::string name = error_field(result, PG_DIAG_CONSTRAINT_NAME);
  if (!name.empty()) return name;
  return not_null_constraint_name(error_field(result, PG_DIAG_TABLE_NAME), error_field(result, PG_DIAG_COLUMN_NAME));
}

}  // namespace

void throw_statement_error(PGconn* conn, const PGresult* result, const FailedStatement& statement) {
  std::string sqlstate = error_field(result, PG_DIAG_SQLSTATE);
  // This comes first because a dead connection may leave no SQLSTATE, and because only this path
  // takes at_stake into account.
  if (is_connection_failure(conn, sqlstate)) throw_connection_lost(primary_message(conn, result), statement);

  // Parameters are replaced in the server's text alone. The SQL is appended afterwards, so a
  // quoted identifier in it that happens to equal a parameter stays as written.
  std::string primary = without_params(primary_message(conn, result), statement.params);
  std::string message = fmt::format("{} (SQLSTATE {}) in: {}", primary, sqlstate, statement.sql);
  if (is_integrity_failure(sqlstate)) throw IntegrityError(constraint_name(result), message);
  if (is_lock_timeout(sqlstate, primary)) {
    throw StoreBusy("the store could not take a lock within the session's lock_timeout: " + message);
  }
  if (sqlstate == "40P01") {
    throw StoreError("the server aborted the transaction to break a deadlock; roll it back and run it again: " +
                     message);
  }
  if (sqlstate == "40001") {
    throw StoreError(
        "the server aborted the transaction because it could not be serialized with a concurrent one; roll it back "
        "and run it again: " +
        message);
  }
  throw StoreError(message);
}

void throw_connection_lost(std::string_view cause, const FailedStatement& statement) {
  // The statement case leaves the switch for the throw below it, so the function cannot return, as
  // [[noreturn]] demands, even for a value outside the enum.
  switch (statement.at_stake) {
    case AtStake::commit:
      // Kept apart from ConnectionLost because running the transaction again could apply its work
      // twice.
      throw CommitInDoubt(fmt::format(
          "the connection to the store was lost after COMMIT was sent and before the server answered it ({}), so "
          "whether the transaction was committed is unknown",
          cause));
    case AtStake::transaction:
      throw ConnectionLost(fmt::format(
          "the connection to the store was lost ({}) in: {}; the open transaction was not committed, and the server "
          "rolls it back",
          cause, statement.sql));
    case AtStake::statement:
      break;
  }
  throw ConnectionLost(fmt::format("the connection to the store was lost ({}) in: {}", cause, statement.sql));
}

}  // namespace zkcore::platform::postgres
