// Named loggers: level filtering (without formatting what is filtered), the
// exact text and JSON line shapes, JSON escaping, capture, and loggers shared
// by name but not across Logging objects.

#include "zkcore_leg/platform/services/logging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zkcore::platform::LogCapture;
using zkcore::platform::LogFormat;
using zkcore::platform::Logging;
using zkcore::platform::LogLevel;
using zkcore::platform::LogRecord;

// A temporary output stream whose lines can be read back.
class Output {
 public:
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  std::FILE* file() const { return file_; }

  std::vector<std::string> lines() const {
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::FILE* file_;
};

// Counts how often it is formatted.
struct Counted {
  int* formats;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  template <class Context>
  auto format(const Counted& c, Context& context) const {
    return fmt::formatter<int>::format(++*c.formats, context);
  }
};

namespace {

const std::string kTime = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)";

TEST(LoggingTest, LinesHaveTheExactShapeOfTheirFormat) {
  struct Case {
    LogFormat format;
    LogLevel level;
    std::string pattern;
  };
  const Case cases[] = {
      {LogFormat::text, LogLevel::info, kTime + " INFO zkcore\\.models\\.leg: Added leg 5"},
      {LogFormat::text, LogLevel::warning, kTime + " WARNING zkcore\\.models\\.leg: Added leg 5"},
      {LogFormat::json, LogLevel::info,
       R"(\{"time":")" + kTime + R"(","level":"info","logger":"zkcore\.models\.leg","message":"Added leg 5"\})"},
      {LogFormat::json, LogLevel::error,
       R"(\{"time":")" + kTime + R"(","level":"error","logger":"zkcore\.models\.leg","message":"Added leg 5"\})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Output out;
    Logging logging(LogLevel::debug, c.format, out.file());
    logging.logger("zkcore.models.leg").log(c.level, "Added leg 5");
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.pattern))) << lines[0];
  }
}

TEST(LoggingTest, TextLineCannotBeSplitByTheMessage) {
  Output out;
  Logging logging(LogLevel::info, LogFormat::text, out.file());
  logging.logger("zkcore.models.leg").info("Added leg {}", "5\n2026-12-22T00:00:00.000000Z INFO forged: line\r");
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(R"(Added leg 5\n2026-12-22T00:00:00.000000Z INFO forged: line\r)")) << lines[0];
}

TEST(LoggingTest, JsonLineStaysOneValidObjectWhateverTheMessage) {
  Output out;
  Logging logging(LogLevel::info, LogFormat::json, out.file());
  logging.logger("zkcore.models.leg").info("said \"{}\"\nthen\t\x01{}", "hi", "bad \xff byte");

  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  auto line = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(line["message"],
            "said \"hi\"\nthen\t\x01"
            "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(line["logger"], "zkcore.models.leg");
}

TEST(LoggingTest, LevelFiltersWithoutFormattingAndChangesReachExistingLoggers) {
  Output out;
  Logging logging(LogLevel::warning, LogFormat::text, out.file());
  auto capture = logging.capture();
  auto leg = logging.logger("zkcore.models.leg");
  int formats = 0;

  leg.info("skipped {}", Counted{&formats});
  leg.warning("kept {}", Counted{&formats});
  EXPECT_EQ(formats, 1);

  logging.set_level(LogLevel::debug);
  EXPECT_EQ(logging.level(), LogLevel::debug);
  leg.debug("now kept {}", Counted{&formats});
  logging.set_level(LogLevel::error);
  leg.warning("skipped again");

  EXPECT_EQ(capture->records(), (std::vector<LogRecord>{{"zkcore.models.leg", LogLevel::warning, "kept 1"},
                                                        {"zkcore.models.leg", LogLevel::debug, "now kept 2"}}));
  EXPECT_EQ(out.lines().size(), 2u);
}

TEST(LoggingTest, LoggersAreSharedByNameWithinOneLoggingOnly) {
  Output out;
  Logging logging(LogLevel::info, LogFormat::text, out.file());
  Logging other(LogLevel::info, LogFormat::text, out.file());
  auto capture = logging.capture();
  auto other_capture = other.capture();

  auto first = logging.logger("zkcore.models.leg");
  auto second = logging.logger("zkcore.models.leg");
  auto bond = logging.logger("zkcore.models.bond");
  auto elsewhere = other.logger("zkcore.models.leg");
  first.info("one");
  second.error("two");
  bond.info("three");
  elsewhere.info("four");

  EXPECT_EQ(capture->of("zkcore.models.leg"), (std::vector<LogRecord>{{"zkcore.models.leg", LogLevel::info, "one"},
                                                                      {"zkcore.models.leg", LogLevel::error, "two"}}));
  EXPECT_EQ(capture->of("zkcore.models.bond").size(), 1u);
  EXPECT_EQ(other_capture->records(), (std::vector<LogRecord>{{"zkcore.models.leg", LogLevel::info, "four"}}));

  capture->clear();
  capture.reset();
  auto later = logging.capture();
  first.info("five");
  EXPECT_EQ(later->records(), (std::vector<LogRecord>{{"zkcore.models.leg", LogLevel::info, "five"}}));
}

TEST(LoggingTest, ThreadsWriteWholeLines) {
  Output out;
  Logging logging(LogLevel::info, LogFormat::json, out.file());
  auto capture = logging.capture();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logging, t] {
      for (int i = 0; i < 100; ++i) logging.logger(fmt::format("thread.{}", t)).info("message {} of {}", i, t);
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(capture->records().size(), 400u);
  EXPECT_EQ(capture->of("thread.2").size(), 100u);
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 400u);
  for (const std::string& line : lines) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST(LoggingTest, LevelAndFormatNamesParseOrNameTheBadValue) {
  EXPECT_EQ(zkcore::platform::parse_log_level("debug"), LogLevel::debug);
  EXPECT_EQ(zkcore::platform::parse_log_level("info"), LogLevel::info);
  EXPECT_EQ(zkcore::platform::parse_log_level("warning"), LogLevel::warning);
  EXPECT_EQ(zkcore::platform::parse_log_level("warn"), LogLevel::warning);
  EXPECT_EQ(zkcore::platform::parse_log_level("error"), LogLevel::error);
  EXPECT_EQ(zkcore::platform::parse_log_format("text"), LogFormat::text);
  EXPECT_EQ(zkcore::platform::parse_log_format("json"), LogFormat::json);
  try {
    zkcore::platform::parse_log_level("INFO");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), R"(unknown log level "INFO" (expected "debug", "info", "warning" or "error"))");
  }
  try {
    zkcore::platform::parse_log_format("xml");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), R"(unknown log format "xml" (expected "text" or "json"))");
  }
}

}  // namespace
