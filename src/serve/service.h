#pragma once
// What legctl serve answers: the routes over the leg module, for the HTTP
// server (http_server.h) to call. Thread-safe: each request that needs the
// store takes a session on a connection of the host's pool, within the
// request's deadline; small report batches are coalesced
// (report_coalescer.h) unless SERVE_COMMIT_WINDOW_US is 0.
//
// The routes are the table of service.cpp (see route_table.h), listed in the
// README. Under /v1/ every request needs "Authorization: Bearer TOKEN" (401
// without a valid one; 403 when its scope does not allow the request, see
// api_token.h); the route's pattern with another method is 405 with the
// pattern's methods in Allow; a path no pattern matches is 404.
// ?show_secrets=true shows secrets to a write token only.
// Errors are the JSON objects of `legctl --json` (output.h), with the HTTP
// status of the exit status: 400 invalid or usage, 404 not found, 409 a
// conflict with stored data, 503 the store (or time-series database)
// unavailable, 500 "in_doubt" for a commit whose outcome is unknown (the
// message says what to look at), 500 anything else. A body of 1 KiB or more
// is sent gzip-compressed to a client that accepts it (gzip.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "serve/http_exchange.h"
#include "serve/http_server.h"
#include "serve/route_table.h"
#include "serve/serve_settings.h"
#include "serve/service_metrics.h"
#include "zkcore_leg/platform/host/host.h"

namespace zkcore::serve {

class Service {
 public:
  // `host` (with the modules installed) must outlive the service.
  Service(zkcore::platform::Host& host, const ServeSettings& settings);
  ~Service();

  // On a network thread: the answer of a request that needs no store
  // (/healthz, the page, a route or method that does not exist), or nullopt
  // for one that goes to a worker (Handlers of http_server.h).
  std::optional<HttpResponse> answer_at_once(const HttpRequest& request);
  // On a worker: the answer (of a small report batch, after its coalesced
  // commit, which the worker waits for).
  HttpResponse handle(const HttpRequest& request);
  // Reads every leg into the index of the lists and /metrics on a thread of
  // its own, at once (so that the first list or scrape after a start does
  // not wait for the whole fleet to be read) and again every minute (so that
  // what the change feed does not name shows within a minute). The host
  // must pool its connections (a session of its own beside the requests');
  // a failure is logged, and the lists follow the change feed meanwhile.
  void read_legs_in_background();
  // The route table, in its order.
  const std::vector<Route>& routes() const;
  // Records an answered request in the metrics.
  void count(const HttpRequest& request, const HttpResponse& response, double seconds);
  // Records access-log lines that could not be written.
  void access_log_dropped(std::int64_t lines);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zkcore::serve
