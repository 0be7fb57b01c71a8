// A leg's state history and packet reordering, read from the time-series
// database: the folding of buckets into intervals, reads against the test
// InfluxDB server, and the one warning and empty answer of a failed read,
// which the reads that report it also name.

#include "zkcore_leg/leg/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/leg_store.h"
#include "support/test_influx.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/module_logger.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/services/logging.h"

namespace {

using zkcore::leg::fold_state_history;
using zkcore::leg::Leg;
using zkcore::leg::StateInterval;
using zkcore::leg::TimeSeriesRead;
using zkcore::platform::TimeBucket;

// Each bucket stands for the 600 seconds from its time. A bucket extends the current interval only
// when it has the same value and starts exactly where that interval ends.
TEST(FoldStateHistoryTest, AdjacentEqualBucketsMergeIntoIntervals) {
  constexpr std::int64_t t = 1766419200;  // a multiple of ten minutes
  struct Case {
    const char* name;
    std::vector<TimeBucket> buckets;
    std::vector<StateInterval> intervals;
  };
  // In "A A B" the second A starts at t + 600, where the first ends, so they join into t to t +
  // 1200; B then opens its own interval. In "a gap" the second A starts 600 seconds too late to
  // join. Values that are not texts come out as text, such as true as "true" and 0 as "0".
  const Case cases[] = {
      {"no buckets", {}, {}},
      {"one run", {{t, "A"}, {t + 600, "A"}, {t + 1200, "A"}}, {{t, t + 1800, "A"}}},
      {"a gap", {{t, "A"}, {t + 1200, "A"}}, {{t, t + 600, "A"}, {t + 1200, t + 1800, "A"}}},
      {"A A B", {{t, "A"}, {t + 600, "A"}, {t + 1200, "B"}}, {{t, t + 1200, "A"}, {t + 1200, t + 1800, "B"}}},
      {"A B A",
       {{t, "A"}, {t + 600, "B"}, {t + 1200, "A"}},
       {{t, t + 600, "A"}, {t + 600, t + 1200, "B"}, {t + 1200, t + 1800, "A"}}},
      {"a single bucket", {{t, "A"}}, {{t, t + 600, "A"}}},
      {"decreasing times never merge",
       {{t + 1200, "A"}, {t + 600, "A"}, {t, "A"}},
       {{t + 1200, t + 1800, "A"}, {t + 600, t + 1200, "A"}, {t, t + 600, "A"}}},
      {"values that are not texts",
       {{t, true}, {t + 600, true}, {t + 1200, 0}},
       {{t, t + 1200, "true"}, {t + 1200, t + 1800, "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fold_state_history(c.buckets), c.intervals);
  }
}

TEST(FoldStateHistoryTest, AnEndBeyondSixtyFourBitsIsAValueError) {
  // The bucket's end would be this plus 600, which passes the 64-bit maximum by 500.
  std::int64_t last = std::numeric_limits<std::int64_t>::max() - 100;
  EXPECT_THROW(fold_state_history({{last, "A"}}), zkcore::platform::ValueError);
}

// Unix time in whole seconds, the precision write_points announces to the server.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Shared base for the tests that read time series. capture_ is null until a derived SetUp assigns
// it, so warnings() may be called only after that.
class TimeSeriesTest : public test_support::LegStoreTest {
 protected:
  // Points the host's settings at one server. The connect and the whole-query timeout get the same
  // value, so a test has a single limit to measure against.
  void use_server(const std::string& url, std::int64_t timeout_ms = 2000) {
    host_->settings().set("INFLUXDB_URL", url);
    host_->settings().set("INFLUXDB_USERNAME", std::string());
    host_->settings().set("INFLUXDB_PASSWORD", std::string());
    host_->settings().set("INFLUXDB_CONNECT_TIMEOUT_MS", timeout_ms);
    host_->settings().set("INFLUXDB_TIMEOUT_MS", timeout_ms);
  }

  // A stored leg with an id no other test run uses, so that the points one
  // run writes into the shared server are read by that run alone.
  std::unique_ptr<Leg> leg_of_its_own() {
    // Seeded once per process; later calls go on drawing from the same sequence, so legs made
    // within one test get different ids too.
    static std::mt19937_64 random{std::random_device()()};
    std::unique_ptr<Leg> leg = new_leg();
    leg->id = std::uniform_int_distribution<std::int64_t>(1'000'000'000, 2'000'000'000)(random);
    // The id is already set although no row exists yet, so the save is told to insert.
    zkcore::platform::save_record(*leg, {.force_insert = true});
    return leg;
  }

  // Packet reordering is only queried for an encrypted tunnel, so tests that expect a query call
  // this first.
  void encrypt_tunnel() {
    bond_->tunnel_security = zkcore::platform::Bond::SECURITY_CHOICES::encryption;
    zkcore::platform::save_record(*bond_);
  }

  // Keeps only warnings from the leg module's logger; lines from other loggers or at other levels
  // do not disturb the counts the tests check.
  std::vector<zkcore::platform::LogRecord> warnings() const {
    std::vector<zkcore::platform::LogRecord> out;
    for (const zkcore::platform::LogRecord& record : capture_->of(zkcore::leg::kModuleLoggerName)) {
      if (record.level == zkcore::platform::LogLevel::warning) out.push_back(record);
    }
    return out;
  }

  std::shared_ptr<zkcore::platform::LogCapture> capture_;
};

// Runs against the InfluxDB server the environment names, and is skipped or failed without one.
class InfluxHistoryTest : public TimeSeriesTest {
 protected:
  void SetUp() override {
    TimeSeriesTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be checked here
    // before the host is used. The empty URL below is the same kind of signal from
    // influx_url_or_skip.
    if (IsSkipped() || HasFatalFailure()) return;
    influx_ = test_support::influx_url_or_skip();
    if (influx_.empty()) return;
    use_server(influx_);
    capture_ = host_->logging().capture();
  }

  std::string influx_;
};

TEST_F(InfluxHistoryTest, HistoryIsReadBackFromTheWrittenPoints) {
  std::unique_ptr<Leg> leg = leg_of_its_own();
  std::unique_ptr<Leg> other = leg_of_its_own();
  // Integer division rounds six hours ago down to a multiple of 600, so t is the start of a bucket
  // and every point written below lies in the past.
  const std::int64_t t = (now_seconds() - 6 * 3600) / 600 * 600;
  const std::string tags = "link_state,tunnel=" + std::to_string(*bond_->id) + ",link=" + std::to_string(*leg->id);
  // Builds one line of line protocol. The quotes make the field a string, and the newline lets the
  // lines be joined into one body.
  auto point = [](const std::string& series, const char* running, std::int64_t time) {
    return series + " running=\"" + running + "\" " + std::to_string(time) + "\n";
  };
  // The last point of a bucket gives its value. The bucket at t holds "up" at 10 and "down" at
  // 300, so it is "down"; the one at t + 600 is "down" as well and merges with it. The bucket at t
  // + 1200 is "up", the one at t + 1800 has no point, and t + 2400 is "up" again after that gap.
  test_support::write_points(
      influx_, "event",
      point(tags, "at start, not after it", t) + point(tags, "up", t + 10) + point(tags, "down", t + 300) +
          point(tags, "down", t + 610) + point(tags, "up", t + 1300) + point(tags, "up", t + 2500) +
          // Another link's and another tunnel's points, newer than the leg's
          // in the same bucket: read with the leg's, they would win it.
          point("link_state,tunnel=" + std::to_string(*bond_->id) + ",link=" + std::to_string(*other->id), "other",
                t + 400) +
          point("link_state,tunnel=0,link=" + std::to_string(*leg->id), "other tunnel", t + 400));

  struct Case {
    std::int64_t start;
    std::vector<StateInterval> history;
  };
  // The start is exclusive. From t + 1300 the point at exactly that time is left out, which
  // empties its bucket and leaves only the interval from t + 2400; from t + 2500 the last point
  // goes too.
  const Case cases[] = {
      {t, {{t, t + 1200, "down"}, {t + 1200, t + 1800, "up"}, {t + 2400, t + 3000, "up"}}},
      {t + 1300, {{t + 2400, t + 3000, "up"}}},
      {t + 2500, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(leg->get_state_history(c.start, now_seconds()), c.history);
    TimeSeriesRead<std::vector<StateInterval>> read = leg->read_state_history(c.start, now_seconds());
    EXPECT_EQ(read.value, c.history);
    EXPECT_EQ(read.error, std::nullopt);
  }
  // The other leg sees just its own point at t + 400, stretched to the full bucket.
  EXPECT_EQ(other->get_state_history(t, now_seconds()), (std::vector<StateInterval>{{t, t + 600, "other"}}));
  // A leg without points has an empty history, and that is no failure: the check below finds no
  // warning.
  EXPECT_TRUE(leg_of_its_own()->get_state_history(t, now_seconds()).empty());
  EXPECT_TRUE(warnings().empty());
}

// Only a value strictly above 0.5 in the last five minutes counts as severe.
TEST_F(InfluxHistoryTest, SeverePacketReorderingAboveHalf) {
  encrypt_tunnel();
  struct Case {
    std::optional<const char*> maximum;  // no point when empty
    bool severe;
  };
  // The value is written ten seconds ago, beside a 0.1 from two minutes ago. With "0.6" the window
  // reaches above the limit; with "0.5" it only touches it; with "0" the 0.1 is the largest value
  // left.
  const Case cases[] = {{"0.5", false}, {"0.6", true}, {"1", true}, {"0", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum.value_or("no points"));
    // A new leg for each case keeps the points of earlier cases out of its window.
    std::unique_ptr<Leg> leg = leg_of_its_own();
    if (c.maximum) {
      const std::string series = "link_dtls_discarded_packets,link=" + std::to_string(*leg->id);
      // A larger value older than the five-minute window does not count.
      test_support::write_points(influx_, "bonding",
                                 series + " value=0.9 " + std::to_string(now_seconds() - 600) + "\n" + series +
                                     " value=0.1 " + std::to_string(now_seconds() - 120) + "\n" + series +
                                     " value=" + *c.maximum + " " + std::to_string(now_seconds() - 10));
    }
    EXPECT_EQ(leg->severe_packet_reordering(), c.severe);
    TimeSeriesRead<bool> read = leg->read_severe_packet_reordering();
    EXPECT_EQ(read.value, c.severe);
    EXPECT_EQ(read.error, std::nullopt);
  }
  EXPECT_TRUE(warnings().empty());
}

// Needs no InfluxDB server: each test points the host at an address that cannot answer a query.
class FailedReadTest : public TimeSeriesTest {
 protected:
  void SetUp() override {
    TimeSeriesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    capture_ = host_->logging().capture();
  }
};

// Checks that a read which cannot succeed still returns its empty answer in time, logs exactly one
// warning, and gives the same reason through the variant that reports errors.
TEST_F(FailedReadTest, OneWarningAndTheEmptyAnswerWithinTheTimeout) {
  encrypt_tunnel();
  test_support::SilentServer silent;
  const std::int64_t timeout_ms = 400;
  struct Case {
    const char* name;
    std::string url;
    const char* error_start;
  };
  // The three cases fail at different stages: before any connection, when the connection is
  // refused, and after the connection is made. In the last one the kernel completes the
  // connection, so it is the wait for an answer that has to time out.
  const Case cases[] = {
      {"none configured", "", "no time-series database configured"},
      {"nothing listening", test_support::closed_port_url(), "InfluxDB query failed: "},
      {"never answers", silent.url(), "InfluxDB query timed out: "},
  };
  std::unique_ptr<Leg> leg = leg_of_its_own();
  const std::string id = std::to_string(*leg->id);
  // Each read as the plain operation and as the one that also tells why it
  // failed (no value: it answered something but the empty answer).
  struct Read {
    std::string warning_start;
    std::function<bool()> answers_empty;
    std::function<std::optional<std::string>()> error_of_empty_answer;
  };
  // The lambdas capture leg by reference, so it must outlive this array. Each error lambda returns
  // no value if the answer is not the empty one, so the has_value check below covers both the
  // answer and the reported error.
  const Read reads[] = {
      {"Error retrieving state history for leg " + id + " from InfluxDB: ",
       [&] { return leg->get_state_history(0, now_seconds()).empty(); },
       [&] {
         TimeSeriesRead<std::vector<StateInterval>> read = leg->read_state_history(0, now_seconds());
         return read.value.empty() ? read.error : std::nullopt;
       }},
      {"Error retrieving link_dtls_discarded_packets for leg " + id + " from InfluxDB: ",
       [&] { return !leg->severe_packet_reordering(); },
       [&] {
         TimeSeriesRead<bool> read = leg->read_severe_packet_reordering();
         return read.value ? std::nullopt : read.error;
       }},
  };
  for (const Case& c : cases) {
    // The leg was made before this change, so the reads must take the settings as they are at the
    // time of the call.
    use_server(c.url, timeout_ms);
    for (const Read& read : reads) {
      SCOPED_TRACE(std::string(c.name) + ": " + read.warning_start);
      // Cleared before each read, so that the count of one belongs to that read alone.
      capture_->clear();
      auto began = std::chrono::steady_clock::now();
      EXPECT_TRUE(read.answers_empty());
      auto took = std::chrono::steady_clock::now() - began;
      // Allows 1400 ms for a 400 ms timeout: enough slack for a slow machine, while a read without
      // a working limit still shows.
      EXPECT_LT(took, std::chrono::milliseconds(timeout_ms + 1000)) << "the read outlived its timeout";
      std::vector<zkcore::platform::LogRecord> logged = warnings();
      // ASSERT rather than EXPECT, because the next line indexes the first record.
      ASSERT_EQ(logged.size(), 1u);
      // rfind from position 0 can match only at the start, so this tests for a prefix; the rest of
      // the message may vary.
      EXPECT_EQ(logged[0].message.rfind(read.warning_start + c.error_start, 0), 0u) << logged[0].message;

      capture_->clear();
      std::optional<std::string> error = read.error_of_empty_answer();
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->rfind(c.error_start, 0), 0u) << *error;
      logged = warnings();
      ASSERT_EQ(logged.size(), 1u);
      // Here the whole text is known: the warning is its fixed start followed by the very error
      // the read returned.
      EXPECT_EQ(logged[0].message, read.warning_start + *error);
    }
  }
}

// For each kind of tunnel security other than encryption, the answer is false without a query
// being tried.
TEST_F(FailedReadTest, AnUnencryptedTunnelIsNeverQueried) {
  use_server(test_support::closed_port_url());  // a query would log a warning
  for (std::string_view security : {zkcore::platform::Bond::SECURITY_CHOICES::none,
                                    zkcore::platform::Bond::SECURITY_CHOICES::authentication, std::string_view("")}) {
    SCOPED_TRACE(security);
    bond_->tunnel_security = security;
    zkcore::platform::save_record(*bond_);
    std::unique_ptr<Leg> leg = leg_of_its_own();
    EXPECT_FALSE(leg->severe_packet_reordering());
    // No error is reported either, which sets this apart from a read that failed and also answered
    // false.
    EXPECT_EQ(leg->read_severe_packet_reordering().error, std::nullopt);
  }
  // The capture is not cleared between rounds, so this covers all three settings.
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
