/*
 * Builds the service's settings from the host's configuration, with a default for each entry that
 * is absent. ServeSettings::read goes through read_int and read_text, which return the fallback
 * they are given when an entry is missing; a number out of range throws ConfigurationError with
 * its name and both bounds. Two values are derived when they are 0: the workers from the
 * processors, then the store connections from the workers, so the workers must be settled first.
 */
#include "serve/serve_settings.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include "serve/report_coalescer.h"

namespace zkcore::serve {
namespace {

// Reads 64 bits and checks the range before narrowing; max is at most the largest int, so the cast
// at the end cannot change the value. The fallback is returned without a range check.
int read_int(const zkcore::platform::Configuration& configuration, std::string_view name, int fallback,
             std::int64_t min, std::int64_t max = std::numeric_limits<int>::max()) {
  if (!configuration.has(name)) return fallback;
  std::int64_t value = configuration.get_int(name);
  if (value < min || value > max) {
    throw zkcore::platform::ConfigurationError(std::string(name) + " is " + std::to_string(value) +
                                               ": it must be from " + std::to_string(min) + " to " +
                                               std::to_string(max));
  }
  return static_cast<int>(value);
}

std::string read_text(const zkcore::platform::Configuration& configuration, std::string_view name,
                      std::string fallback) {
  return configuration.has(name) ? configuration.get_string(name) : std::move(fallback);
}

}  // namespace

int default_workers() {
  // The affinity mask counts only the processors this process may run on. When it cannot be read,
  // the hardware count stands in, taken as 1 if that is unknown (0). With 4 processors the result
  // is 8 workers; with 40, 80 is cut to 64.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  if (processors <= 0) processors = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  return std::min(2 * processors, 64);
}

ServeSettings ServeSettings::read(const zkcore::platform::Configuration& configuration) {
  ServeSettings out;
  out.listen_address = read_text(configuration, "SERVE_LISTEN_ADDRESS", out.listen_address);
  out.port = read_int(configuration, "SERVE_PORT", out.port, 0, 65535);
  out.network_threads = read_int(configuration, "SERVE_NETWORK_THREADS", out.network_threads, 1, 64);
  // 0, whether given or by default, asks for the derived number, so the struct's initial 4 does
  // not survive this call.
  out.workers = read_int(configuration, "SERVE_WORKERS", 0, 0, 1024);
  if (out.workers == 0) out.workers = default_workers();
  out.store_connections = read_int(configuration, "SERVE_STORE_CONNECTIONS", 0, 0, 1024);
  // With 8 workers this is 8 + kCommitters, so workers and committing threads can each hold a
  // connection at the same time.
  if (out.store_connections == 0) out.store_connections = out.workers + ReportCoalescer::kCommitters;
  out.request_deadline_ms = read_int(configuration, "SERVE_REQUEST_DEADLINE_MS", out.request_deadline_ms, 1);
  out.commit_window_us = read_int(configuration, "SERVE_COMMIT_WINDOW_US", out.commit_window_us, 0, 1000000);
  out.max_connections = read_int(configuration, "SERVE_MAX_CONNECTIONS", out.max_connections, 1);
  out.max_connections_per_peer =
      read_int(configuration, "SERVE_MAX_CONNECTIONS_PER_PEER", out.max_connections_per_peer, 1);
  out.min_body_rate = read_int(configuration, "SERVE_MIN_BODY_RATE", out.min_body_rate, 0);
  out.max_body_bytes = read_int(configuration, "SERVE_MAX_BODY_BYTES", static_cast<int>(out.max_body_bytes), 1);
  out.max_header_bytes = read_int(configuration, "SERVE_MAX_HEADER_BYTES", static_cast<int>(out.max_header_bytes), 1);
  out.max_json_depth = read_int(configuration, "SERVE_MAX_JSON_DEPTH", out.max_json_depth, 1, 1000);
  out.max_reports = static_cast<std::size_t>(
      read_int(configuration, "SERVE_MAX_REPORTS", static_cast<int>(out.max_reports), 1, 1000000));
  out.header_timeout_ms = read_int(configuration, "SERVE_HEADER_TIMEOUT_MS", out.header_timeout_ms, 1);
  out.request_timeout_ms = read_int(configuration, "SERVE_REQUEST_TIMEOUT_MS", out.request_timeout_ms, 1);
  out.idle_timeout_ms = read_int(configuration, "SERVE_IDLE_TIMEOUT_MS", out.idle_timeout_ms, 1);
  out.grace_ms = read_int(configuration, "SERVE_GRACE_MS", out.grace_ms, 0);
  out.access_log = read_text(configuration, "SERVE_ACCESS_LOG", "");
  out.metrics_token = configuration.has("SERVE_METRICS_TOKEN") && configuration.get_bool("SERVE_METRICS_TOKEN");
  out.stale_report_seconds = read_int(configuration, "SERVE_STALE_REPORT_SECONDS", out.stale_report_seconds, 1);
  out.tls_cert = read_text(configuration, "SERVE_TLS_CERT", "");
  out.tls_key = read_text(configuration, "SERVE_TLS_KEY", "");
  // True when exactly one of the two is set.
  if (out.tls_cert.empty() != out.tls_key.empty()) {
    throw zkcore::platform::ConfigurationError("SERVE_TLS_CERT and SERVE_TLS_KEY go together: give both or neither");
  }
  return out;
}

}  // namespace zkcore::serve
