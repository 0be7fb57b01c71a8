#pragma once
// The service's own metrics, in the Prometheus text format: requests by
// route, method and status (legctl_serve_requests_total), their latency
// (legctl_serve_request_duration_seconds, a histogram by route), the sizes
// of report batches (legctl_serve_report_batch_size, a histogram) and the
// store errors met (legctl_serve_store_errors_total). Thread-safe: every
// worker records into the one instance.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace zkcore::serve {

class ServiceMetrics {
 public:
  void request(const std::string& route, const std::string& method, int status, double seconds);
  void report_batch(std::size_t size);
  void store_error();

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
};

}  // namespace zkcore::serve
