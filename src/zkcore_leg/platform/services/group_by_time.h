#pragma once
// Puts the points of a time series into buckets of a fixed width: each
// bucket starts at a multiple of the width (seconds since the epoch), the
// buckets come in ascending time order, and only buckets that hold a point
// are returned. A bucket's value is the value of the newest point in it (the
// one with the greatest time; of several with that time, the one that comes
// last in the series): the state a bucket ends in is the one that held at
// its end, which is what a history of states shows.
//
// Pure functions; safe to call from any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace zkcore::platform {

struct TimeBucket {
  // The bucket's start, seconds since the epoch; a multiple of the width.
  std::int64_t time = 0;
  nlohmann::json value;
  bool operator==(const TimeBucket&) const = default;
};

// The width in seconds of a frequency text: a positive count (1 when left
// out) followed by a unit, "S" or "s" (seconds), "T", "Min" or "min"
// (minutes), "H" or "h" (hours), "D" (days): "10Min", "5Min", "1H", "30S".
// Throws ValueError naming the text for any other text, and for a width
// beyond a 64-bit number of seconds.
std::int64_t frequency_seconds(std::string_view frequency);

// The buckets of `timeseries`, a JSON list of points, each a list (time,
// value...) whose time is an integer number of seconds since the epoch;
// points whose value is null are left out. `column` names the values in
// error messages. Throws ValueError for a bad frequency (see above), and for
// a series that is not a list, a point that is not a list of at least two
// elements, or a time that is not a 64-bit integer, naming the column and
// the point's position.
std::vector<TimeBucket> group_by_time(const nlohmann::json& timeseries, std::string_view column,
                                      std::string_view frequency);

}  // namespace zkcore::platform
