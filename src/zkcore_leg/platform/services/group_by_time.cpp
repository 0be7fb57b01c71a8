/*
 * Reduces a time series to one value per fixed-width time bucket. `group_by_time` turns the
 * frequency text into a width, checks each point and notes its bucket, time and position, sorts
 * these notes, and keeps the last of each run with the same bucket. The JSON values stay in the
 * input until a bucket's winner is known, so sorting moves only small records. Bad input raises a
 * ValueError, and both multiplications that could exceed 64 bits are checked.
 */
#include "zkcore_leg/platform/services/group_by_time.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <tuple>

#include "zkcore_leg/platform/orm/errors.h"

namespace zkcore::platform {
namespace {

struct Unit {
  std::string_view name;
  std::int64_t seconds;
};

// Matching is by exact spelling, so only the listed forms work: "min" and "Min" are units, "MIN"
// and "d" are not.
constexpr std::array<Unit, 8> kUnits = {{
    {"S", 1},
    {"s", 1},
    {"T", 60},
    {"Min", 60},
    {"min", 60},
    {"H", 3600},
    {"h", 3600},
    {"D", 86400},
}};

ValueError bad_frequency(std::string_view frequency) {
  return ValueError("not a frequency: \"" + std::string(frequency) +
                    "\" (expected a count and a unit: S, T, Min, H or D, as in \"10Min\")");
}

// A point's place: its bucket, its time and its position in the series.
struct Placed {
  std::int64_t bucket;
  std::int64_t time;
  std::size_t index;
  // The index comes last to break ties between equal times, so the later point in the series sorts
  // as the newer one. It also makes the order total, so std::sort need not be stable.
  auto key() const { return std::tie(bucket, time, index); }
};

std::string point_error(std::string_view column, std::size_t index, std::string_view what) {
  return std::string(column) + ": point " + std::to_string(index) + " " + std::string(what);
}

std::int64_t time_of(const nlohmann::json& point, std::string_view column, std::size_t index) {
  if (!point.is_array() || point.size() < 2) {
    throw ValueError(point_error(column, index, "is not a list of a time and a value"));
  }
  const nlohmann::json& time = point[0];
  constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // nlohmann::json can store an integer as unsigned, and one above the int64 maximum would turn
  // negative in the conversion below. Floats are refused even when whole, such as 60.0.
  bool fits = time.is_number_integer() && !(time.is_number_unsigned() && time.get<std::uint64_t>() > kLatest);
  if (!fits) throw ValueError(point_error(column, index, "has a time that is not a 64-bit number of seconds"));
  return time.get<std::int64_t>();
}

std::int64_t bucket_of(std::int64_t time, std::int64_t width, std::string_view column, std::size_t index) {
  std::int64_t count = time / width;
  // Division truncates toward zero, so negative times need one step down to reach the bucket's
  // start. With a width of 600, time 1250 gives 2 and bucket 1200; time -1 gives 0, corrected to
  // -1, and bucket -600. Otherwise -1 and 1 would share bucket 0.
  if (time % width < 0) --count;
  std::int64_t bucket = 0;
  // Only a time close to the int64 minimum can overflow here, when its bucket would start below
  // that minimum.
  if (__builtin_mul_overflow(count, width, &bucket)) {
    throw ValueError(point_error(column, index, "has a time whose bucket lies beyond a 64-bit number of seconds"));
  }
  return bucket;
}

}  // namespace

std::int64_t frequency_seconds(std::string_view frequency) {
  const char* begin = frequency.data();
  const char* end = begin + frequency.size();
  std::int64_t count = 1;
  auto [digits_end, error] = std::from_chars(begin, end, count);
  // No digits were read, so the whole text is the unit and the count is 1: "H" means 3600 seconds.
  // A count of zero, a negative one or one too large for 64 bits goes to the next branch.
  if (digits_end == begin) {
    count = 1;
  } else if (error != std::errc() || count <= 0) {
    throw bad_frequency(frequency);
  }
  // Everything after the digits must be the unit, so "10Min" gives 10 * 60 = 600 while "10 Min"
  // fails on the blank.
  std::string_view unit(digits_end, static_cast<std::size_t>(end - digits_end));
  auto found = std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.name == unit; });
  std::int64_t seconds = 0;
  if (found == kUnits.end() || __builtin_mul_overflow(count, found->seconds, &seconds)) throw bad_frequency(frequency);
  return seconds;
}

std::vector<TimeBucket> group_by_time(const nlohmann::json& timeseries, std::string_view column,
                                      std::string_view frequency) {
  // The width is at least 1, which `bucket_of` relies on when dividing. Computing it first means a
  // bad frequency is reported even for an empty series.
  const std::int64_t width = frequency_seconds(frequency);
  if (!timeseries.is_array()) throw ValueError(std::string(column) + ": the time series is not a list of points");

  std::vector<Placed> placed;
  placed.reserve(timeseries.size());
  for (std::size_t index = 0; index < timeseries.size(); ++index) {
    const nlohmann::json& point = timeseries[index];
    std::int64_t time = time_of(point, column, index);
    // Skipped only after `time_of` has checked the point, so a null value does not excuse a
    // malformed time. A bucket with nothing but nulls does not appear.
    if (point[1].is_null()) continue;
    placed.push_back({bucket_of(time, width, column, index), time, index});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.key() < b.key(); });

  std::vector<TimeBucket> buckets;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    // The sort puts the newest point last in its bucket's run. With a width of 60 and times 10, 50
    // and 70, the points at 50 and 70 win, giving buckets 0 and 60.
    bool newest_in_bucket = i + 1 == placed.size() || placed[i + 1].bucket != placed[i].bucket;
    if (newest_in_bucket) buckets.push_back({placed[i].bucket, timeseries[placed[i].index][1]});
  }
  return buckets;
}

}  // namespace zkcore::platform
