#pragma once
// The settings of legctl serve, read once at start from the host's
// configuration (the file, or LEGCTL_-prefixed variables, as every other
// entry; their defaults are in the table of known settings), so that the
// service runs with none of them:
//
//   SERVE_LISTEN_ADDRESS      text: the address to listen on ("127.0.0.1")
//   SERVE_PORT                integer 0..65535: the port (8080; 0 picks a free one)
//   SERVE_NETWORK_THREADS     integer >= 1: threads that accept, read and write (2)
//   SERVE_WORKERS             integer >= 0: worker threads doing the store's work (0: twice the
//                             processors the service may run on, at most 64: they wait on the
//                             store most of the time)
//   SERVE_STORE_CONNECTIONS   integer >= 0: store connections open at once, at most, in the
//                             service's pool (0: one per worker, and one for each thread
//                             committing coalesced reports)
//   SERVE_REQUEST_DEADLINE_MS integer >= 1: a request's bound on all it waits on, from its
//                             arrival: a worker, a store connection, statements, commit (10000)
//   SERVE_COMMIT_WINDOW_US    integer >= 0: reports of different requests that arrive within it
//                             are stored in one transaction (250; 0: each request on its own)
//   SERVE_MAX_CONNECTIONS     integer >= 1: client connections at once (256); beyond, the one
//                             waiting longest for a request is closed, or else the newcomer
//                             gets 503
//   SERVE_MAX_CONNECTIONS_PER_PEER
//                             integer >= 1: client connections at once from one address; more
//                             get 503 (32)
//   SERVE_MIN_BODY_RATE       integer >= 0: bytes per second a body must average after its
//                             first second; slower gets 408 (1024; 0: no minimum)
//   SERVE_MAX_BODY_BYTES      integer >= 1: request body; more gets 413 (1048576)
//   SERVE_MAX_HEADER_BYTES    integer >= 1: request line and headers; more gets 431 (8192)
//   SERVE_MAX_JSON_DEPTH      integer >= 1: nesting of a JSON body; deeper gets 400 (16)
//   SERVE_MAX_REPORTS         integer >= 1: reports in one batch; more gets 413 (10000)
//   SERVE_HEADER_TIMEOUT_MS   integer >= 1: to receive a request's headers; 408 (10000)
//   SERVE_REQUEST_TIMEOUT_MS  integer >= 1: to receive a whole request; 408 (30000)
//   SERVE_IDLE_TIMEOUT_MS     integer >= 1: a kept-alive connection without request
//                             is closed after it (60000)
//   SERVE_GRACE_MS            integer >= 0: on SIGTERM, how long requests in flight may
//                             take to finish (10000)
//   SERVE_ACCESS_LOG          text: file of the access log, reopened on SIGHUP
//                             ("": standard error)
//   SERVE_METRICS_TOKEN       boolean: whether /metrics needs an operator token (false)
//   SERVE_STALE_REPORT_SECONDS
//                             integer >= 1: the operator's page marks a node's report
//                             older than this as stale (600)
//   SERVE_TLS_CERT, SERVE_TLS_KEY
//                             text: PEM files of the certificate (chain) and its key;
//                             both or neither ("": plain HTTP)
//
// Throws ConfigurationError for a value of the wrong kind or out of range.

// The default of SERVE_WORKERS: twice the processors this process may run
// on (its affinity mask), at most 64.
int default_workers();

#include <cstdint>
#include <string>

#include "zkcore_leg/platform/services/configuration.h"

namespace zkcore::serve {

struct ServeSettings {
  std::string listen_address = "127.0.0.1";
  int port = 8080;
  int network_threads = 2;
  int workers = 4;
  int store_connections = 8;
  int request_deadline_ms = 10000;
  int commit_window_us = 250;
  int max_connections = 256;
  int max_connections_per_peer = 32;
  int min_body_rate = 1024;
  std::int64_t max_body_bytes = 1 << 20;
  std::int64_t max_header_bytes = 8192;
  int max_json_depth = 16;
  std::size_t max_reports = 10000;
  int header_timeout_ms = 10000;
  int request_timeout_ms = 30000;
  int idle_timeout_ms = 60000;
  int grace_ms = 10000;
  std::string access_log;
  bool metrics_token = false;
  int stale_report_seconds = 600;
  std::string tls_cert;
  std::string tls_key;

  static ServeSettings read(const zkcore::platform::Configuration& configuration);
};

}  // namespace zkcore::serve
