#pragma once
// The HTTP/1.1 server of legctl serve (Boost.Beast over Asio): a listening
// socket, network threads and a bounded pool of worker threads, and the
// limits of ServeSettings; HTTPS only (TLS 1.2 and later, forward-secret
// suites only) when SERVE_TLS_CERT and SERVE_TLS_KEY are set.
//
// The network threads (SERVE_NETWORK_THREADS) accept, read and parse
// requests, answer what needs no store at once (Handlers::at_once:
// /healthz, the page, refusals) and write every answer; they never wait on
// the store. Every other request goes to the workers (SERVE_WORKERS), in
// order of arrival. Each request carries one deadline, SERVE_REQUEST_DEADLINE_MS
// after its headers arrived, for all it waits on: a worker that takes it up
// later answers 503 with Retry-After without touching the store, and the
// handler bounds its own waits (store connection, statements, commit) by it.
//
// Admission, so that no client can hold the service: headers must arrive
// within SERVE_HEADER_TIMEOUT_MS and a body at SERVE_MIN_BODY_RATE bytes per
// second on average after its first second (and the whole request within
// SERVE_REQUEST_TIMEOUT_MS), else 408; one peer address holds at most
// SERVE_MAX_CONNECTIONS_PER_PEER connections; when SERVE_MAX_CONNECTIONS
// are open, the connection that has waited longest for a request's first
// byte (an idle kept-alive one, or one that sent nothing yet) is closed to
// make room, and only when none waits is the newcomer answered 503. Out of
// file descriptors (EMFILE, ENFILE), accepting pauses for a moment, with one
// warning per minute at most.
//
// The other limits and their answers: headers larger than
// SERVE_MAX_HEADER_BYTES 431, a body larger than SERVE_MAX_BODY_BYTES 413; a
// malformed request 400. Each of these closes the connection. HEAD is
// answered as GET, without the body.
//
// Lifecycle: `run` serves until SIGTERM or SIGINT; then it stops accepting,
// closes idle connections, lets the requests in flight finish and answer
// (with "Connection: close") within SERVE_GRACE_MS, and returns true, or
// false when some were still running at the end of the grace period (their
// threads are left behind; the caller exits). SIGHUP calls `on_hangup`.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serve/http_exchange.h"
#include "serve/serve_settings.h"
#include "zkcore_leg/platform/services/logging.h"

namespace zkcore::serve {

// Hands a request's answer to the server; callable once, from any thread.
using Respond = std::function<void(HttpResponse)>;

struct Handlers {
  // On a network thread: the answer of a request that needs no store, or
  // nullopt for one that goes to a worker. Must not block.
  std::function<std::optional<HttpResponse>(const HttpRequest&)> at_once;
  // On a worker: answers the request through `respond`, then or later.
  std::function<void(const HttpRequest&, Respond)> on_worker;
  // After each answer: the request, the answer, and the time from the
  // request's arrival to the answer's handing over, in seconds.
  std::function<void(const HttpRequest&, const HttpResponse&, double seconds)> answered;
  std::function<void()> on_hangup;
};

class HttpServer {
 public:
  // Loads the certificate and key when TLS is set, and binds the listening
  // socket; throws boost::system::system_error when either fails. Warnings
  // (a key file others may read, accepting paused) go to `logger`.
  HttpServer(const ServeSettings& settings, Handlers handlers, zkcore::platform::Logger logger);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port listened on (the chosen one when SERVE_PORT is 0).
  int port() const;

  bool run();

  // The server's insides, shared with its connections.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zkcore::serve
