#include "zkcore_leg/app/time_input.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::app {
namespace {

// Groups: year, month, day, hours, minutes, seconds, fraction, offset.
const std::regex kExtended(
    R"((\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?([Zz]|[+-]\d{2}(?::?\d{2})?)?)");
const std::regex kBasic(
    R"((\d{4})(\d{2})(\d{2})[Tt](\d{2})(\d{2})(?:(\d{2})(?:[.,](\d+))?)?([Zz]|[+-]\d{2}(?:\d{2})?)?)");
const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
const std::regex kEpochSeconds(R"(\d+)");
// "now-2h", "-1d", "24h": the sign is optional, a span is always back in time.
const std::regex kAgo(R"((?:now)?-?(\d+)([smhdw]))");

std::invalid_argument unreadable(std::string_view text) {
  return std::invalid_argument("\"" + std::string(text) +
                               "\" is not an ISO-8601 time with its offset (2026-12-22T16:02:37Z, "
                               "2026-12-22T17:02:37+01:00)");
}

// Far longer than any time an operator types. std::regex matches by
// recursion, so a text of tens of thousands of digits would exhaust the
// stack; a longer text is refused before any pattern sees it.
constexpr std::size_t kMaxTimeText = 64;

// The longest span a bound may reach back, and the last second since the
// epoch a timestamp holds: the years 1 to 9999, as everywhere in the store.
constexpr std::chrono::seconds kLongestSpan = std::chrono::years{10000};
constexpr std::int64_t kLastEpochSecond = 253402300799;  // 9999-12-31T23:59:59Z

void check_length(std::string_view text) {
  if (text.size() > kMaxTimeText) {
    throw std::invalid_argument("a time of " + std::to_string(text.size()) + " characters is not a time (at most " +
                                std::to_string(kMaxTimeText) + ")");
  }
}

// The digits of `text` matched as `digits`, as a number of at most `largest`.
std::int64_t count_of(const std::csub_match& digits, std::int64_t largest, std::string_view text) {
  std::int64_t count = 0;
  auto [end, error] = std::from_chars(digits.first, digits.second, count);
  if (error != std::errc() || end != digits.second || count > largest) {
    throw std::invalid_argument("\"" + std::string(text) + "\" is out of range: times run from the year 1 to 9999");
  }
  return count;
}

std::chrono::seconds unit_of(char unit) {
  switch (unit) {
    case 's':
      return std::chrono::seconds{1};
    case 'm':
      return std::chrono::minutes{1};
    case 'h':
      return std::chrono::hours{1};
    case 'd':
      return std::chrono::days{1};
    default:
      return std::chrono::weeks{1};
  }
}

}  // namespace

zkcore::platform::Timestamp parse_instant(std::string_view text) {
  check_length(text);
  std::cmatch parts;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!std::regex_match(begin, end, parts, kExtended) && !std::regex_match(begin, end, parts, kBasic)) {
    throw unreadable(text);
  }
  if (!parts[8].matched) {
    throw std::invalid_argument("\"" + std::string(text) +
                                "\" has no UTC offset: add Z for UTC or the offset of its zone (+01:00)");
  }
  std::string offset = parts[8].str();
  std::string extended = parts[1].str() + "-" + parts[2].str() + "-" + parts[3].str() + "T" + parts[4].str() + ":" +
                         parts[5].str() + ":" + (parts[6].matched ? parts[6].str() : "00") +
                         (parts[7].matched ? "." + parts[7].str() : "") + (offset == "z" ? "Z" : offset);
  try {
    return zkcore::platform::parse_timestamp(extended);
  } catch (const std::invalid_argument&) {
    throw unreadable(text);
  }
}

zkcore::platform::Timestamp time_value(std::string_view text, const zkcore::platform::Clock& clock) {
  constexpr std::string_view kNow = "now";
  bool now = text.size() == kNow.size() && std::equal(text.begin(), text.end(), kNow.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
             });
  return now ? clock.now() : parse_instant(text);
}

zkcore::platform::Timestamp parse_period_bound(std::string_view text, zkcore::platform::Timestamp now) {
  std::cmatch parts;
  const char* begin = text.data();
  const char* end = begin + text.size();
  check_length(text);
  if (text == "now") return now;
  if (std::regex_match(begin, end, parts, kAgo)) {
    const std::chrono::seconds unit = unit_of(*parts[2].first);
    return now - count_of(parts[1], kLongestSpan / unit, text) * unit;
  }
  if (std::regex_match(begin, end, parts, kEpochSeconds)) {
    return zkcore::platform::Timestamp{std::chrono::seconds{count_of(parts[0], kLastEpochSecond, text)}};
  }
  if (std::regex_match(begin, end, kDate)) return parse_instant(std::string(text) + "T00:00:00Z");
  return parse_instant(text);
}

}  // namespace zkcore::app
