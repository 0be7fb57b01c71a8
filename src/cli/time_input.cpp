/*
 * Turns the times a user types into platform::Timestamp values. parse_period_bound tries the short
 * forms first (now, a span back from now, epoch seconds, a bare date) and hands everything else to
 * parse_instant. That one insists on a UTC offset and rebuilds what it matched as one extended ISO
 * form for platform::parse_timestamp.
 */
#include "cli/time_input.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>

#include "zkcore_leg/platform/store/value.h"

namespace legctl {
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

platform::Timestamp parse_instant(std::string_view text) {
  std::cmatch parts;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Both patterns number their groups alike, so the code below need not know which of them
  // matched.
  if (!std::regex_match(begin, end, parts, kExtended) && !std::regex_match(begin, end, parts, kBasic)) {
    throw unreadable(text);
  }
  // The patterns leave the offset optional so that a time without one gets this more helpful
  // message.
  if (!parts[8].matched) {
    throw std::invalid_argument("\"" + std::string(text) +
                                "\" has no UTC offset: add Z for UTC or the offset of its zone (+01:00)");
  }
  std::string offset = parts[8].str();
  // Example: "20261222T1702+01" becomes "2026-12-22T17:02:00+01". Missing seconds turn into 00, a
  // decimal comma into a point.
  std::string extended = parts[1].str() + "-" + parts[2].str() + "-" + parts[3].str() + "T" + parts[4].str() + ":" +
                         parts[5].str() + ":" + (parts[6].matched ? parts[6].str() : "00") +
                         (parts[7].matched ? "." + parts[7].str() : "") + (offset == "z" ? "Z" : offset);
  try {
    return platform::parse_timestamp(extended);
  } catch (const std::invalid_argument&) {
    // The patterns check digits, not ranges; a refusal of the rebuilt text is reported with the
    // text as typed.
    throw unreadable(text);
  }
}

platform::Timestamp parse_period_bound(std::string_view text, platform::Timestamp now) {
  std::cmatch parts;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (text == "now") return now;
  if (std::regex_match(begin, end, parts, kAgo)) {
    // "now-2h", "-2h" and "2h" all give 10:00 when now is 12:00.
    return now - std::stoll(parts[1].str()) * unit_of(parts[2].str().front());
  }
  // Digits alone are epoch seconds: "90" is 90 seconds after the epoch, "90s" is 90 seconds ago.
  if (std::regex_match(begin, end, kEpochSeconds))
    return platform::Timestamp{std::chrono::seconds{std::stoll(std::string(text))}};
  if (std::regex_match(begin, end, kDate)) return parse_instant(std::string(text) + "T00:00:00Z");
  return parse_instant(text);
}

}  // namespace legctl
