#include "zkcore_leg/platform/store/postgres/pg_socket.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::platform::postgres {
namespace {

using Clock = std::chrono::steady_clock;

// Whether `events` came on the socket before the deadline.
bool wait_for(int socket, short events, Deadline deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline != Deadline::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout_ms = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    }
    pollfd watched{.fd = socket, .events = events, .revents = 0};
    int ready = poll(&watched, 1, timeout_ms);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      throw StoreError(fmt::format("cannot wait for the store's socket: {}", std::strerror(errno)));
    }
  }
}

}  // namespace

Deadline due_within(std::chrono::milliseconds bound, Deadline deadline) {
  Deadline now = Clock::now();
  return deadline - now > bound ? now + bound : deadline;
}

bool has_passed(Deadline deadline) { return deadline != Deadline::max() && Clock::now() >= deadline; }

bool complete_connection(PGconn* conn, Deadline deadline) {
  // Just after PQconnectStartParams, libpq waits to write.
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling == PGRES_POLLING_READING || polling == PGRES_POLLING_WRITING) {
    // The socket changes as libpq moves on to another address or host.
    if (!wait_for(PQsocket(conn), polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) return false;
    polling = PQconnectPoll(conn);
  }
  return true;
}

std::optional<ResultHandle> await_result(PGconn* conn, Deadline deadline) {
  int socket = PQsocket(conn);
  // While the server's answer is read, what is left of the statement is sent.
  for (int unsent = PQflush(conn); unsent == 1; unsent = PQflush(conn)) {
    if (!wait_for(socket, POLLIN | POLLOUT, deadline)) return std::nullopt;
    if (!PQconsumeInput(conn)) break;
  }
  ResultHandle last;
  for (;;) {
    while (PQisBusy(conn)) {
      if (!wait_for(socket, POLLIN, deadline)) return std::nullopt;
      if (!PQconsumeInput(conn)) break;  // lost: PQgetResult gives the error at once
    }
    ResultHandle next(PQgetResult(conn));
    if (!next) return last;
    last = std::move(next);
    if (PQstatus(conn) == CONNECTION_BAD) return last;
  }
}

bool flush_queued(PGconn* conn, Deadline deadline) {
  int socket = PQsocket(conn);
  for (int unsent = PQflush(conn); unsent == 1; unsent = PQflush(conn)) {
    if (!wait_for(socket, POLLIN | POLLOUT, deadline)) return false;
    if (!PQconsumeInput(conn)) return true;
  }
  return true;
}

bool await_next_result(PGconn* conn, Deadline deadline) {
  int socket = PQsocket(conn);
  while (PQisBusy(conn)) {
    if (!wait_for(socket, POLLIN, deadline)) return false;
    if (!PQconsumeInput(conn)) return true;
  }
  return true;
}

void absorb_input(PGconn* conn) {
  // One read may take a message and leave the end of the stream after it.
  for (;;) {
    pollfd watched{.fd = PQsocket(conn), .events = POLLIN, .revents = 0};
    if (watched.fd < 0 || poll(&watched, 1, 0) <= 0 || !PQconsumeInput(conn)) return;
  }
}

void abandon(PGconn* conn) {
  int socket = PQsocket(conn);
  if (socket < 0) return;
  shutdown(socket, SHUT_RDWR);
  PQconsumeInput(conn);  // reads the end of the stream, which marks the connection lost
}

}  // namespace zkcore::platform::postgres
