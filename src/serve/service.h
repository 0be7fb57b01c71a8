#pragma once
// What legctl serve answers: the routes over the leg module, for the HTTP
// server (http_server.h) to call. Thread-safe: each request that needs the
// store takes a session on a connection of the host's pool, within the
// request's deadline; reports are coalesced (report_coalescer.h) unless
// SERVE_COMMIT_WINDOW_US is 0.
//
//   GET    /healthz                      the process is up (no token)
//   GET    /readyz                       the store answers (no token); 503 when not
//   GET    /metrics                      every leg's state and the service's metrics
//                                        (no token unless SERVE_METRICS_TOKEN)
//   GET    /, /NAME.HASH.EXT             the operator's page (page_response.h; no token)
//   POST   /v1/reports                   a node's batch of reports (report_batch.h)
//   GET    /v1/token                     the token's own {"id", "scope"}
//   GET    /v1/legs?bond=&space=&state=  the legs' rows (as `legctl leg list --json`)
//   POST   /v1/legs                      create a leg: {"type": T, FIELD: VALUE...}
//   GET    /v1/legs/{id}                 the leg (as `legctl leg show --json`)
//   PATCH  /v1/legs/{id}                 change fields: {FIELD: VALUE...}
//   DELETE /v1/legs/{id}?user=NAME       delete the leg
//   GET    /v1/legs/{id}/explanation     as `legctl leg explain --json`
//   GET    /v1/legs/{id}/config?version=1|2&diff=true
//   GET    /v1/legs/{id}/history?start=S&end=E[&format=svg], /v1/legs/{id}/health
//
// Under /v1/ every request needs "Authorization: Bearer TOKEN" (401
// without a valid one; 403 when its scope does not allow the request, see
// api_token.h). ?show_secrets=true shows secrets to a write token only.
// Errors are the JSON objects of `legctl --json` (output.h), with the HTTP
// status of the exit status: 400 invalid or usage, 404 not found, 409 a
// conflict with stored data, 503 the store (or time-series database)
// unavailable, 500 "in_doubt" for a commit whose outcome is unknown (the
// message says what to look at), 500 anything else.

#include <cstdint>
#include <memory>
#include <optional>

#include "serve/http_exchange.h"
#include "serve/http_server.h"
#include "serve/serve_settings.h"
#include "serve/service_metrics.h"
#include "zkcore_leg/platform/host/host.h"

namespace zkcore::serve {

class Service {
 public:
  // `host` (with the modules installed, and its store connections pooled)
  // must outlive the service.
  Service(zkcore::platform::Host& host, const ServeSettings& settings);
  ~Service();

  // On a network thread: the answer of a request that needs no store
  // (/healthz, the page, a route or method that does not exist), or nullopt
  // for one that goes to a worker (Handlers of http_server.h).
  std::optional<HttpResponse> answer_at_once(const HttpRequest& request);
  // On a worker: answers through `respond`, at once or, for reports being
  // coalesced, after their commit from the coalescer's thread.
  void answer(const HttpRequest& request, const Respond& respond);
  // Records an answered request in the metrics.
  void count(const HttpRequest& request, const HttpResponse& response, double seconds);
  // Records access-log lines that could not be written.
  void access_log_dropped(std::int64_t lines);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zkcore::serve
