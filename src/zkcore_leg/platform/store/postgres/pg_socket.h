#pragma once
// Waiting on a libpq connection's socket, no later than a deadline. libpq's
// blocking calls wait as long as the socket stays open, and a server that is
// stopped (SIGSTOP, a frozen host) keeps it open: its kernel still accepts
// the connection and acknowledges every packet, so neither the TCP stack nor
// keepalives ever end the wait. These calls run the same exchanges on a
// nonblocking connection with a bound of their own.

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zkcore::platform::postgres {

using Deadline = std::chrono::steady_clock::time_point;  // Deadline::max(): no bound

// When a wait of at most `bound` from now must end, within `deadline`.
Deadline due_within(std::chrono::milliseconds bound, Deadline deadline);

// Whether `deadline` has passed: nothing more may be sent then.
bool has_passed(Deadline deadline);

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// Drives a connection begun with PQconnectStartParams until it is made or has
// failed (see PQstatus). Returns false when the deadline passed first.
bool complete_connection(PGconn* conn, Deadline deadline);

// Sends what the statement just queued (PQsendQuery...) still holds and
// collects its results: the last one, as PQexec returns it, or null when
// libpq has none. Returns nullopt when the deadline passed first; the
// statement is then still in flight, and the connection must be abandoned.
std::optional<ResultHandle> await_result(PGconn* conn, Deadline deadline);

// For exchanges that take their results one at a time (a pipeline, a result
// read row by row): sends what the statements just queued still hold, reading
// the server's answers meanwhile, and returns false when the deadline passed
// first (the connection must then be abandoned, as after await_result).
bool flush_queued(PGconn* conn, Deadline deadline);

// Waits until PQgetResult can hand over the next result without blocking, and
// returns false when the deadline passed first. A connection lost meanwhile
// counts as ready: PQgetResult then gives its error.
bool await_next_result(PGconn* conn, Deadline deadline);

// Reads, without waiting, what the server sent since its last answer, so that
// a connection it has closed meanwhile (it crashed, or ended the backend)
// shows as CONNECTION_BAD before anything more is sent on it.
void absorb_input(PGconn* conn);

// Shuts the socket down under libpq: the connection reads as lost
// (CONNECTION_BAD) from now on, and the server sees it end when it looks.
void abandon(PGconn* conn);

}  // namespace zkcore::platform::postgres
