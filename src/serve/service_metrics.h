#pragma once
// The service's own metrics, in the Prometheus text format: requests by
// route, method and status (legctl_serve_requests_total), their latency
// (legctl_serve_request_duration_seconds, a histogram by route), the sizes
// of report batches (legctl_serve_report_batch_size, a histogram), the
// store errors met (legctl_serve_store_errors_total) and the access-log
// lines that could not be written (legctl_serve_access_log_dropped_total).
// Thread-safe: every thread records into the one instance.
//
// Label values come from closed sets only, so no client can make series:
// the route patterns of the routes ("-" for none), the methods of
// `method_label`, and the status codes the service answers.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace zkcore::platform {
struct ConnectionPoolStats;
}

namespace zkcore::serve {

struct CoalescingCounts;

// The method as a label: one of GET, HEAD, POST, PUT, PATCH, DELETE,
// OPTIONS, or "other" for any other text a client sent.
std::string method_label(const std::string& method);

// The store connection pool: legctl_serve_store_connections{state="in_use"
// or "idle"} and _limit (gauges), and the counters
// legctl_serve_store_connections_opened_total,
// legctl_serve_store_connection_waits_total (takes that waited for a
// connection) and legctl_serve_store_connection_timeouts_total (that gave up
// at the request's deadline).
std::string pool_exposition(const zkcore::platform::ConnectionPoolStats& pool);

// Commit coalescing: legctl_serve_report_commits_total (transactions),
// legctl_serve_report_commit_batches_total (the batches they stored) and
// legctl_serve_report_batches_retried_total (stored alone after their
// group failed).
std::string coalescing_exposition(const CoalescingCounts& counts);

class ServiceMetrics {
 public:
  void request(const std::string& route, const std::string& method, int status, double seconds);
  void report_batch(std::size_t size);
  void store_error();
  void access_log_dropped(std::int64_t lines);

  std::string exposition() const;

 private:
  static constexpr std::array<double, 12> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                            0.1,   0.25,   0.5,   1,    2.5,   10};
  static constexpr std::array<double, 8> kBatchBounds = {1, 5, 10, 25, 50, 100, 250, 1000};

  template <std::size_t N>
  struct Histogram {
    std::array<std::int64_t, N> buckets{};  // counts at or below each bound (not cumulative)
    std::int64_t count = 0;
    double sum = 0;
    void observe(const std::array<double, N>& bounds, double value);
  };

  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, std::string, int>, std::int64_t> requests_;
  std::map<std::string, Histogram<kLatencyBounds.size()>> latency_;
  Histogram<kBatchBounds.size()> batches_;
  std::int64_t store_errors_ = 0;
  std::int64_t access_log_dropped_ = 0;
};

}  // namespace zkcore::serve
