#pragma once
// The HTTP/1.1 server of legctl serve (Boost.Beast over Asio): a listening
// socket, a fixed pool of worker threads, and the limits of ServeSettings;
// HTTPS only (TLS 1.2 and later) when SERVE_TLS_CERT and SERVE_TLS_KEY are
// set.
// Each complete request is handed to the handler on a worker thread, which
// answers it there (the handler may block on the store: the number of
// requests answered at once is the number of workers).
//
// The limits and their answers: headers larger than SERVE_MAX_HEADER_BYTES
// 431, a body larger than SERVE_MAX_BODY_BYTES 413, headers not received
// within SERVE_HEADER_TIMEOUT_MS or the whole request within
// SERVE_REQUEST_TIMEOUT_MS 408, a connection beyond SERVE_MAX_CONNECTIONS
// 503; a malformed request 400. Each of these closes the connection.
//
// Lifecycle: `run` serves until SIGTERM or SIGINT; then it stops accepting,
// closes idle connections, lets the requests in flight finish and answer
// (with "Connection: close") within SERVE_GRACE_MS, and returns true, or
// false when some were still running at the end of the grace period (their
// threads are left behind; the caller exits). SIGHUP calls `on_hangup`.

#include <functional>
#include <memory>
#include <string>

#include "serve/http_exchange.h"
#include "serve/serve_settings.h"

namespace zkcore::serve {

// Called after each answer: the request, the answer, and the time from the
// request's arrival to the answer's handing over, in seconds.
using Answered = std::function<void(const HttpRequest&, const HttpResponse&, double seconds)>;

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Loads the certificate and key when TLS is set, and binds the listening
  // socket; throws boost::system::system_error when either fails.
  HttpServer(const ServeSettings& settings, Handler handler, Answered answered, std::function<void()> on_hangup);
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
