// Folding ten-minute buckets into a state history, and bucketing the points
// those buckets come from: buckets (or points) per second.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "zkcore_leg/leg/history.h"
#include "zkcore_leg/platform/services/group_by_time.h"

namespace {

// Runs of three equal states with a gap after every seventh bucket, so the
// fold both extends and starts intervals.
std::vector<zkcore::platform::TimeBucket> buckets(std::int64_t count) {
  std::vector<zkcore::platform::TimeBucket> out;
  out.reserve(static_cast<std::size_t>(count));
  std::int64_t time = 1766419200;
  for (std::int64_t i = 0; i < count; ++i) {
    out.push_back({time, (i / 3) % 2 ? "up" : "down"});
    time += i % 7 == 6 ? 1200 : 600;
  }
  return out;
}

void BM_FoldStateHistory(benchmark::State& state) {
  const std::vector<zkcore::platform::TimeBucket> input = buckets(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zkcore::leg::fold_state_history(input));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FoldStateHistory)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// Newest first, as the history query reads them, two points per bucket.
void BM_GroupByTime(benchmark::State& state) {
  nlohmann::json points = nlohmann::json::array();
  for (std::int64_t i = state.range(0); i-- > 0;) points.push_back({1766419200 + i * 300, i % 5 ? "up" : "down"});
  for (auto _ : state) benchmark::DoNotOptimize(zkcore::platform::group_by_time(points, "link_state", "10Min"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupByTime)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
