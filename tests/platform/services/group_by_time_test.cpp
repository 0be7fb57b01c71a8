// Bucketing a time series: frequency texts, bucket alignment and order, and
// which point gives a bucket its value.

#include "zkcore_leg/platform/services/group_by_time.h"

#include <gtest/gtest.h>

#include <limits>

#include "zkcore_leg/platform/orm/errors.h"

namespace {

using nlohmann::json;
using zkcore::platform::TimeBucket;

TEST(FrequencyTest, ReadsCountAndUnit) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"10Min", 600}, {"5Min", 300}, {"5min", 300}, {"5T", 300}, {"1H", 3600},
      {"2h", 7200},   {"H", 3600},   {"30S", 30},   {"30s", 30}, {"1D", 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zkcore::platform::frequency_seconds(c.text), c.seconds);
  }
}

TEST(FrequencyTest, RefusesAnythingElse) {
  for (const char* text : {"", "10", "0Min", "-5Min", "10 Min", "10MIN", "1M", "1.5H", "10Minutes", "Min10",
                           "99999999999999999999S", "9223372036854775807D"}) {
    SCOPED_TRACE(text);
    try {
      zkcore::platform::frequency_seconds(text);
      FAIL() << "accepted";
    } catch (const zkcore::platform::ValueError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(std::string("not a frequency: \"") + text + "\"", 0), 0)
          << error.what();
    }
  }
}

TEST(GroupByTimeTest, BucketsAlignedAscendingWithTheNewestValue) {
  struct Case {
    const char* name;
    json points;
    const char* frequency;
    std::vector<TimeBucket> buckets;
  };
  const Case cases[] = {
      {"no points", json::array(), "10Min", {}},
      {"newest first, as the history reads them",
       json::parse(R"([[1810, "up"], [1800, "down"], [1799, "up"], [600, "down"], [5, "up"]])"),
       "10Min",
       {{0, "up"}, {600, "down"}, {1200, "up"}, {1800, "up"}}},
      {"oldest first",
       json::parse(R"([[0, "a"], [599, "b"], [600, "c"], [1199, "d"]])"),
       "10Min",
       {{0, "b"}, {600, "d"}}},
      {"out of order within a bucket", json::parse(R"([[30, 1], [50, 3], [10, 2]])"), "1H", {{0, 3}}},
      {"equal times: the later in the series", json::parse(R"([[100, "x"], [100, "y"]])"), "5Min", {{0, "y"}}},
      {"before the epoch: floored",
       json::parse(R"([[-1, "a"], [-600, "b"], [-601, "c"]])"),
       "10Min",
       {{-1200, "c"}, {-600, "a"}}},
      {"null values are no points", json::parse(R"([[10, "a"], [20, null], [700, null]])"), "10Min", {{0, "a"}}},
      {"extra columns are ignored", json::parse(R"([[40, 0.5, "extra"]])"), "30S", {{30, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zkcore::platform::group_by_time(c.points, "link_state", c.frequency), c.buckets);
  }
}

TEST(GroupByTimeTest, RefusesMalformedSeriesNamingThePoint) {
  struct Case {
    json points;
    const char* message;
  };
  const Case cases[] = {
      {json::object(), "link_state: the time series is not a list of points"},
      {json::parse(R"([[0, "a"], [600]])"), "link_state: point 1 is not a list of a time and a value"},
      {json::parse(R"([7])"), "link_state: point 0 is not a list of a time and a value"},
      {json::parse(R"([["2026-12-22T16:00:00Z", "a"]])"),
       "link_state: point 0 has a time that is not a 64-bit number of seconds"},
      {json::parse(R"([[1.5, "a"]])"), "link_state: point 0 has a time that is not a 64-bit number of seconds"},
      {json::parse(R"([[9223372036854775808, "a"]])"),
       "link_state: point 0 has a time that is not a 64-bit number of seconds"},
      {json::array({json::array({std::numeric_limits<std::int64_t>::min(), "a"})}),
       "link_state: point 0 has a time whose bucket lies beyond a 64-bit number of seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points.dump());
    try {
      zkcore::platform::group_by_time(c.points, "link_state", "10Min");
      FAIL() << "accepted";
    } catch (const zkcore::platform::ValueError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
