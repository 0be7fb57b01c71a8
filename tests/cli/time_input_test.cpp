// The times an operator types: every common ISO-8601 form with its offset,
// the relative bounds of a period, and a time without an offset refused with
// the reason, never read as UTC.

#include "zkcore_leg/app/time_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "zkcore_leg/platform/store/value.h"

namespace {

using ::testing::HasSubstr;

// format_timestamp writes UTC with six decimals, so inputs with different offsets can be compared
// as text. The offset is subtracted: 14:32:37,25-01:30 is 14:32:37.25 plus an hour and a half,
// 16:02:37.250000Z.
TEST(TimeInputTest, InstantsInEveryCommonFormAndNoneWithoutAnOffset) {
  struct Case {
    const char* text;
    const char* utc;  // the instant, or null when refused
    const char* reason = "";
  };
  // Accepted forms come first: either case of T and Z, a space for the T, a comma or point before
  // the fraction, offsets with and without colon or minutes, no seconds, and the compact form.
  // Hour 25 and 30 February have the right shape but name no real time, so they get the same
  // reason as "yesterday".
  const Case cases[] = {
      {"2026-12-22T16:02:37Z", "2026-12-22T16:02:37.000000Z"},
      {"2026-12-22t16:02:37z", "2026-12-22T16:02:37.000000Z"},
      {"2026-12-22 17:02:37.5+01:00", "2026-12-22T16:02:37.500000Z"},
      {"2026-12-22T14:32:37,25-01:30", "2026-12-22T16:02:37.250000Z"},
      {"2026-12-22T18:02:37+0200", "2026-12-22T16:02:37.000000Z"},
      {"2026-12-22T11:02-05", "2026-12-22T16:02:00.000000Z"},
      {"20261222T160237Z", "2026-12-22T16:02:37.000000Z"},
      {"20261222T170237,5+0100", "2026-12-22T16:02:37.500000Z"},
      {"2026-12-22T16:02:37", nullptr, "has no UTC offset"},
      {"20261222T160237", nullptr, "has no UTC offset"},
      {"2026-12-22T25:02:37Z", nullptr, "is not an ISO-8601 time"},
      {"2026-02-30T16:02:37Z", nullptr, "is not an ISO-8601 time"},
      {"yesterday", nullptr, "is not an ISO-8601 time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.utc) {
      EXPECT_EQ(zkcore::platform::format_timestamp(zkcore::app::parse_instant(c.text)), c.utc);
    } else {
      // ADD_FAILURE records a failure without throwing, so the handler sees only what
      // parse_instant threw.
      try {
        (void)zkcore::app::parse_instant(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.reason));
      }
    }
  }
}

TEST(TimeInputTest, BoundsOfAPeriodRelativeToNow) {
  // A fixed "now" makes the relative bounds exact.
  const zkcore::platform::Timestamp now = zkcore::platform::parse_timestamp("2026-12-22T16:00:00Z");
  struct Case {
    const char* text;
    const char* utc;
  };
  // A bare count goes back in time with or without its minus sign: "-1d" and "24h" give the same
  // instant. A date alone is midnight UTC, and a plain number is Unix seconds: 1766419200 is
  // exactly a year before `now`.
  const Case cases[] = {
      {"now", "2026-12-22T16:00:00.000000Z"},
      {"-1d", "2026-12-21T16:00:00.000000Z"},
      {"24h", "2026-12-21T16:00:00.000000Z"},
      {"now-2h", "2026-12-22T14:00:00.000000Z"},
      {"now-90m", "2026-12-22T14:30:00.000000Z"},
      {"1w", "2026-12-15T16:00:00.000000Z"},
      {"2026-12-01", "2026-12-01T00:00:00.000000Z"},
      {"1766419200", "2025-12-22T16:00:00.000000Z"},
      {"2026-12-22T15:00:00+01:00", "2026-12-22T14:00:00.000000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zkcore::platform::format_timestamp(zkcore::app::parse_period_bound(c.text, now)), c.utc);
  }
  // A date may go without an offset, but a date with a time of day may not. In the next line, y is
  // not a unit, unlike the m, h, d and w above.
  EXPECT_THROW((void)zkcore::app::parse_period_bound("2026-12-22T15:00:00", now), std::invalid_argument);
  EXPECT_THROW((void)zkcore::app::parse_period_bound("-1y", now), std::invalid_argument);
}

// Input an operator would never type, but a script or an attacker might: a
// text long enough to exhaust the pattern matcher's stack, and counts past
// what a timestamp holds. Each is refused with the reason.
TEST(TimeInputTest, TextsBeyondAnyTimeAreRefusedWithTheReason) {
  const zkcore::platform::Timestamp now = zkcore::platform::parse_timestamp("2026-12-22T16:00:00Z");
  const std::string digits(100000, '1');
  struct Case {
    std::string text;
    const char* reason;
  };
  // The first two texts fail on length. The others are short enough to be parsed, but their counts
  // overflow or lead outside the years 1 to 9999: 999999999 weeks is some 19 million years.
  const Case cases[] = {
      {digits, "at most 64"},
      {"2026-12-22T16:02:37." + digits + "Z", "at most 64"},
      {"99999999999999999999999d", "out of range"},
      {"now-999999999w", "out of range"},
      {"99999999999999999999", "out of range"},
      {"253402300800", "out of range"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters, or a failure would print 100,000 digits.
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      (void)zkcore::app::parse_period_bound(c.text, now);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
  }
  EXPECT_THROW((void)zkcore::app::parse_instant("2026-12-22T16:02:37." + digits + "Z"), std::invalid_argument);
  // The last second of the year 9999 is accepted; 253402300800, refused above, is one second
  // later.
  EXPECT_EQ(zkcore::platform::format_timestamp(zkcore::app::parse_period_bound("253402300799", now)),
            "9999-12-31T23:59:59.000000Z");
}

}  // namespace
