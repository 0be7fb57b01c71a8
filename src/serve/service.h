#pragma once
// What legctl serve answers: the routes over the leg module, for the HTTP
// server (http_server.h) to call on its workers. Thread-safe: each request
// opens its own session on the host's store (a bounded number at once).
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

#include <memory>

#include "serve/http_exchange.h"
#include "serve/serve_settings.h"
#include "serve/service_metrics.h"
#include "zkcore_leg/platform/host/host.h"

namespace zkcore::serve {

class Service {
 public:
  // `host` (with the modules installed) must outlive the service.
  Service(zkcore::platform::Host& host, const ServeSettings& settings);
  ~Service();

  HttpResponse handle(const HttpRequest& request);
  // Records an answered request in the metrics.
  void count(const HttpRequest& request, const HttpResponse& response, double seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zkcore::serve
