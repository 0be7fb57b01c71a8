#include "zkcore_leg/platform/store/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using zkcore::platform::format_timestamp;
using zkcore::platform::parse_timestamp;
using zkcore::platform::TextArray;
using zkcore::platform::Timestamp;
using zkcore::platform::Value;

TEST(TimestampText, FormatsAndParsesTheSameInstant) {
  struct Case {
    const char* text;
    std::int64_t micros_since_epoch;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00.000000Z", 0},
      {"1970-01-01T00:00:01.000001Z", 1'000'001},
      {"1969-12-31T23:59:59.999999Z", -1},
      {"1969-07-20T20:17:40.000000Z", -14'182'940'000'000},
      {"2024-02-29T12:00:00.500000Z", 1'709'208'000'500'000},
      {"2026-12-22T16:02:37.123456Z", 1'797'955'357'123'456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Timestamp instant{std::chrono::microseconds{c.micros_since_epoch}};
    EXPECT_EQ(format_timestamp(instant), c.text);
    EXPECT_EQ(parse_timestamp(c.text), instant);
  }
}

TEST(TimestampText, AcceptsZonesSpacesAndFractionsAsTheSameUtcInstant) {
  struct Case {
    const char* text;
    const char* utc;
  };
  const Case cases[] = {
      {"2026-12-22T16:02:37Z", "2026-12-22T16:02:37.000000Z"},
      {"2026-12-22 16:02:37", "2026-12-22T16:02:37.000000Z"},
      {"2026-12-22 16:02:37.5", "2026-12-22T16:02:37.500000Z"},
      {"2026-12-22T16:02:37.1234569Z", "2026-12-22T16:02:37.123456Z"},
      {"2026-12-22 16:02:37.123456+00", "2026-12-22T16:02:37.123456Z"},
      {"2026-12-22 16:02:37.123456", "2026-12-22T16:02:37.123456Z"},
      {"2026-12-22 16:02:37.12+01", "2026-12-22T15:02:37.120000Z"},
      {"2026-12-22T18:32:37+02:30", "2026-12-22T16:02:37.000000Z"},
      {"2026-12-22T14:02:37-0200", "2026-12-22T16:02:37.000000Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_timestamp(parse_timestamp(c.text)), c.utc);
  }
}

TEST(TimestampText, RefusesMalformedAndOutOfRangeTexts) {
  const char* refused[] = {
      "",
      "2026-12-22",
      "2026/12/22T16:02:37Z",
      "2026-12-22T16:2:37Z",
      "2026-12-22T16:-1:37Z",
      "-026-12-22T16:02:37Z",
      "2026-13-01T00:00:00Z",
      "2026-02-30T00:00:00Z",
      "2026-12-22T24:00:00Z",
      "2026-12-22T16:60:00Z",
      "2026-12-22T16:02:37.Z",
      "2026-12-22T16:02:37.12a456Z",
      "2026-12-22T16:02:37+2",
      "2026-12-22T16:02:37+02:99",
      "2026-12-22T16:02:37 UTC",
      "2026-12-22T16:02:37Zjunk",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_timestamp(text), std::invalid_argument);
  }
}

TEST(ValueConversions, AcceptTheFormsEitherStoreReturns) {
  EXPECT_TRUE(zkcore::platform::as_bool(Value{true}));
  EXPECT_TRUE(zkcore::platform::as_bool(Value{std::int64_t{1}}));
  EXPECT_FALSE(zkcore::platform::as_bool(Value{std::int64_t{0}}));
  EXPECT_EQ(zkcore::platform::as_timestamp(Value{std::string("2026-12-22T16:02:37.123456Z")}),
            parse_timestamp("2026-12-22T16:02:37.123456Z"));
  EXPECT_EQ(zkcore::platform::as_text_array(Value{std::string(R"([])")}), TextArray{});
  EXPECT_EQ(zkcore::platform::as_text_array(Value{std::string(R"(["a,b","","\"q\"","back\\slash","{x}"])")}),
            (TextArray{"a,b", "", "\"q\"", "back\\slash", "{x}"}));
  EXPECT_EQ(zkcore::platform::as_text_array(Value{TextArray{"x"}}), TextArray{"x"});
}

TEST(ValueConversions, RefuseOtherFormsNamingWhatTheyGot) {
  struct Case {
    const char* label;
    std::function<void()> convert;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"text as bool", [] { zkcore::platform::as_bool(Value{std::string("true")}); }, "expected bool, got text"},
      {"integer as timestamp", [] { zkcore::platform::as_timestamp(Value{std::int64_t{0}}); },
       "expected timestamp, got integer"},
      {"null as text", [] { zkcore::platform::as_text(Value{}); }, "expected text, got null"},
      {"text that is not JSON", [] { zkcore::platform::as_text_array(Value{std::string("a,b")}); }, "not a JSON array"},
      {"JSON object", [] { zkcore::platform::as_text_array(Value{std::string(R"({"a":"b"})")}); }, "not a JSON array"},
      {"JSON array of numbers", [] { zkcore::platform::as_text_array(Value{std::string("[1]")}); }, "non-text element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.convert();
      ADD_FAILURE() << "converted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

}  // namespace
