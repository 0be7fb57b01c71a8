/*
 * Keeps the service's counters and histograms behind one mutex and renders them as Prometheus
 * text. The recording methods lock, update and return; `exposition` takes the same lock for its
 * whole run, so a scrape sees one consistent state. Histogram buckets are stored per interval and
 * summed into cumulative counts only when written. The pool and coalescing functions hold no
 * state: they format the snapshot their caller passes in.
 */
#include "serve/service_metrics.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "serve/report_coalescer.h"
#include "zkcore_leg/platform/host/connection_pool.h"

namespace zkcore::serve {
namespace {

// The histogram type is deduced as `H` because `Histogram` is private to `ServiceMetrics` and
// can't be named here. `labels` is either empty or ready-made pairs such as `route="-"`, without
// braces, and is written unescaped.
template <std::size_t N, class H>
void write_histogram(std::string& out, const std::string& name, const std::string& labels,
                     const std::array<double, N>& bounds, const H& histogram) {
  // The comma belongs to the prefix, so an unlabelled histogram gives `{le="5"}` and a labelled
  // one `{route="-",le="5"}`.
  std::string prefix = labels.empty() ? "" : labels + ",";
  std::int64_t cumulative = 0;
  for (std::size_t i = 0; i < N; ++i) {
    cumulative += histogram.buckets[i];
    out += fmt::format("{}_bucket{{{}le=\"{}\"}} {}\n", name, prefix, bounds[i], cumulative);
  }
  // Values above the last bound are in no bucket, so this line must come from `count`, not from
  // `cumulative`.
  out += fmt::format("{}_bucket{{{}le=\"+Inf\"}} {}\n", name, prefix, histogram.count);
  std::string braces = labels.empty() ? "" : "{" + labels + "}";
  out += fmt::format("{}_sum{} {}\n{}_count{} {}\n", name, braces, histogram.sum, name, braces, histogram.count);
}

}  // namespace

// The comparison is exact and case-sensitive: "GET" is kept, while "get" becomes "other".
std::string method_label(const std::string& method) {
  constexpr std::array<std::string_view, 7> kMethods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  for (std::string_view known : kMethods) {
    if (method == known) return method;
  }
  return "other";
}

std::string pool_exposition(const zkcore::platform::ConnectionPoolStats& pool) {
  // Doubled braces are fmt's escape for literal ones. The arguments fill the placeholders by
  // position, so their order must follow the text; `pool.size` is the limit.
  return fmt::format(
      "# HELP legctl_serve_store_connections Store connections of the pool, by state.\n"
      "# TYPE legctl_serve_store_connections gauge\n"
      "legctl_serve_store_connections{{state=\"in_use\"}} {}\n"
      "legctl_serve_store_connections{{state=\"idle\"}} {}\n"
      "# HELP legctl_serve_store_connections_limit The most store connections open at once.\n"
      "# TYPE legctl_serve_store_connections_limit gauge\n"
      "legctl_serve_store_connections_limit {}\n"
      "# HELP legctl_serve_store_connections_opened_total Store connections opened.\n"
      "# TYPE legctl_serve_store_connections_opened_total counter\n"
      "legctl_serve_store_connections_opened_total {}\n"
      "# HELP legctl_serve_store_connection_waits_total Requests that waited for a store connection.\n"
      "# TYPE legctl_serve_store_connection_waits_total counter\n"
      "legctl_serve_store_connection_waits_total {}\n"
      "# HELP legctl_serve_store_connection_timeouts_total Requests whose deadline passed waiting for one.\n"
      "# TYPE legctl_serve_store_connection_timeouts_total counter\n"
      "legctl_serve_store_connection_timeouts_total {}\n",
      pool.in_use, pool.idle, pool.size, pool.opened, pool.waits, pool.timeouts);
}

std::string coalescing_exposition(const CoalescingCounts& counts) {
  return fmt::format(
      "# HELP legctl_serve_report_commits_total Transactions that stored coalesced report batches.\n"
      "# TYPE legctl_serve_report_commits_total counter\n"
      "legctl_serve_report_commits_total {}\n"
      "# HELP legctl_serve_report_commit_batches_total Report batches those transactions stored.\n"
      "# TYPE legctl_serve_report_commit_batches_total counter\n"
      "legctl_serve_report_commit_batches_total {}\n"
      "# HELP legctl_serve_report_batches_retried_total Batches stored alone after their group failed.\n"
      "# TYPE legctl_serve_report_batches_retried_total counter\n"
      "legctl_serve_report_batches_retried_total {}\n",
      counts.commits, counts.batches, counts.retried);
}

// Takes no lock itself; the callers hold `mutex_`.
template <std::size_t N>
void ServiceMetrics::Histogram<N>::observe(const std::array<double, N>& bounds, double value) {
  for (std::size_t i = 0; i < N; ++i) {
    // Bounds are inclusive and ascending, and the first match takes the value. A batch of 30 goes
    // to the bucket of 50 alone, and is then written as 0 for le="25" and 1 for le="50" and above.
    // A batch of 2000 matches no bound and shows only in `count` and `sum`.
    if (value <= bounds[i]) {
      ++buckets[i];
      break;
    }
  }
  ++count;
  sum += value;
}

// Stores `route` and `method` as given, so the caller must already have reduced them to the closed
// label sets.
void ServiceMetrics::request(const std::string& route, const std::string& method, int status, double seconds) {
  std::lock_guard lock(mutex_);
  ++requests_[{route, method, status}];
  // The first request of a route creates its zeroed histogram; until then the route has no latency
  // series.
  latency_[route].observe(kLatencyBounds, seconds);
}

void ServiceMetrics::report_batch(std::size_t size) {
  std::lock_guard lock(mutex_);
  batches_.observe(kBatchBounds, static_cast<double>(size));
}

void ServiceMetrics::store_error() {
  std::lock_guard lock(mutex_);
  ++store_errors_;
}

void ServiceMetrics::access_log_dropped(std::int64_t lines) {
  std::lock_guard lock(mutex_);
  access_log_dropped_ += lines;
}

std::string ServiceMetrics::exposition() const {
  std::lock_guard lock(mutex_);
  std::string out =
      "# HELP legctl_serve_requests_total Requests answered, by route, method and status.\n"
      "# TYPE legctl_serve_requests_total counter\n";
  // Each metric's header is written once, before all its series; the map's sorted keys keep their
  // order stable between scrapes.
  for (const auto& [key, count] : requests_) {
    const auto& [route, method, status] = key;
    out += fmt::format("legctl_serve_requests_total{{route=\"{}\",method=\"{}\",status=\"{}\"}} {}\n", route, method,
                       status, count);
  }
  out +=
      "# HELP legctl_serve_request_duration_seconds Time from a request's arrival to its answer.\n"
      "# TYPE legctl_serve_request_duration_seconds histogram\n";
  for (const auto& [route, histogram] : latency_) {
    write_histogram(out, "legctl_serve_request_duration_seconds", "route=\"" + route + "\"", kLatencyBounds, histogram);
  }
  out +=
      "# HELP legctl_serve_report_batch_size Reports per batch posted to /v1/reports.\n"
      "# TYPE legctl_serve_report_batch_size histogram\n";
  // Written even before any batch is recorded, with zeros throughout.
  write_histogram(out, "legctl_serve_report_batch_size", "", kBatchBounds, batches_);
  out += fmt::format(
      "# HELP legctl_serve_store_errors_total Requests that failed on the store.\n"
      "# TYPE legctl_serve_store_errors_total counter\n"
      "legctl_serve_store_errors_total {}\n"
      "# HELP legctl_serve_access_log_dropped_total Access-log lines that could not be written.\n"
      "# TYPE legctl_serve_access_log_dropped_total counter\n"
      "legctl_serve_access_log_dropped_total {}\n",
      store_errors_, access_log_dropped_);
  return out;
}

}  // namespace zkcore::serve
