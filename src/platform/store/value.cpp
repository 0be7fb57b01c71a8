/*
 * Converts stored values to the C++ type a caller asks for, and timestamps to and from text. Each
 * as_ function takes its own kind first, then, except for text, one other kind that can stand for
 * it, and throws std::invalid_argument for the rest. The timestamp parser moves one position
 * through the text with two small helpers, and checks calendar and clock ranges only once
 * everything is read.
 */
#include "platform/store/value.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace platform {
namespace {

const char* alternative_name(const Value& v) {
  // The order must match the alternatives of Value, since index() selects the name.
  static constexpr const char* names[] = {"null", "bool", "integer", "float", "text", "timestamp", "text array"};
  return names[v.index()];
}

[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
  throw std::invalid_argument(fmt::format("expected {}, got {}", wanted, alternative_name(v)));
}

// Moves pos past exactly count digits. Signs and spaces are refused, and the callers' counts of
// two or four cannot overflow an int.
int read_digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) throw std::invalid_argument("timestamp too short");
  int out = 0;
  for (std::size_t end = pos + count; pos < end; ++pos) {
    char c = text[pos];
    if (c < '0' || c > '9') throw std::invalid_argument("bad digits in timestamp");
    out = out * 10 + (c - '0');
  }
  return out;
}

// The last argument is a set of characters, not a sequence: "T " accepts either a T or a space.
void expect(std::string_view text, std::size_t& pos, std::string_view any_of) {
  if (pos >= text.size() || any_of.find(text[pos]) == std::string_view::npos) {
    throw std::invalid_argument("malformed timestamp");
  }
  ++pos;
}

}  // namespace

bool as_bool(const Value& v) {
  if (auto b = std::get_if<bool>(&v)) return *b;
  // SQLite has no boolean type of its own, so a flag may come back as an integer.
  if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
  wrong_kind(v, "bool");
}

std::int64_t as_int(const Value& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  wrong_kind(v, "integer");
}

double as_double(const Value& v) {
  if (auto d = std::get_if<double>(&v)) return *d;
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  wrong_kind(v, "float");
}

// The reference points into v, so it must not outlive that value.
const std::string& as_text(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  wrong_kind(v, "text");
}

Timestamp as_timestamp(const Value& v) {
  if (auto t = std::get_if<Timestamp>(&v)) return *t;
  if (auto s = std::get_if<std::string>(&v)) return parse_timestamp(*s);
  wrong_kind(v, "timestamp");
}

TextArray as_text_array(const Value& v) {
  if (auto a = std::get_if<TextArray>(&v)) return *a;
  if (auto s = std::get_if<std::string>(&v)) {
    // With exceptions turned off, malformed JSON yields a discarded value. That is not an array
    // either, so the next check refuses both cases with the same error.
    auto parsed = nlohmann::json::parse(*s, nullptr, false);
    if (!parsed.is_array()) throw std::invalid_argument("stored text array is not a JSON array");
    TextArray out;
    for (const auto& element : parsed) {
      if (!element.is_string()) throw std::invalid_argument("stored text array holds a non-text element");
      out.push_back(element.get<std::string>());
    }
    return out;
  }
  wrong_kind(v, "text array");
}

std::string format_timestamp(Timestamp t) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one
  // microsecond before the epoch gives 1969-12-31T23:59:59.999999Z.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> time{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

Timestamp parse_timestamp(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int y = read_digits(text, pos, 4);
  expect(text, pos, "-");
  int mo = read_digits(text, pos, 2);
  expect(text, pos, "-");
  int d = read_digits(text, pos, 2);
  expect(text, pos, "T ");
  int h = read_digits(text, pos, 2);
  expect(text, pos, ":");
  int mi = read_digits(text, pos, 2);
  expect(text, pos, ":");
  int s = read_digits(text, pos, 2);
  std::int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the sixth are read but dropped, not rounded: ".1234567" gives 123456
      // microseconds.
      if (digits < 6) micros = micros * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) throw std::invalid_argument("malformed timestamp fraction");
    // Short fractions are scaled up to microseconds: ".5" is read as 5 and becomes 500000.
    for (; digits < 6; ++digits) micros *= 10;
  }
  int offset_minutes = 0;
  // A text that ends without a zone is taken as UTC.
  if (pos < text.size()) {
    char sign = text[pos];
    if (sign == 'Z') {
      ++pos;
    } else if (sign == '+' || sign == '-') {
      ++pos;
      int oh = read_digits(text, pos, 2);
      int om = 0;
      // The minutes are optional and so is their colon: "+02", "+0230" and "+02:30" are all
      // accepted.
      if (pos < text.size()) {
        if (text[pos] == ':') ++pos;
        om = read_digits(text, pos, 2);
      }
      if (oh > 23 || om > 59) throw std::invalid_argument("timestamp zone offset out of range");
      offset_minutes = (sign == '+' ? 1 : -1) * (oh * 60 + om);
    } else {
      throw std::invalid_argument("malformed timestamp zone");
    }
  }
  if (pos != text.size()) throw std::invalid_argument("trailing characters after timestamp");
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days the month does not have, such as February 30. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) throw std::invalid_argument("timestamp out of range");
  // The offset is subtracted to reach UTC: 12:00 at "+02:30" has an offset of 150 minutes and
  // becomes 09:30.
  return Timestamp{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros} -
         minutes{offset_minutes};
}

std::string describe(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    // The quotes tell the text '5' from the integer 5; quotes inside the text are not escaped.
    std::string operator()(const std::string& s) const { return "'" + s + "'"; }
    std::string operator()(Timestamp t) const { return format_timestamp(t); }
    std::string operator()(const TextArray& a) const { return fmt::format("[{}]", fmt::join(a, ", ")); }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace platform
