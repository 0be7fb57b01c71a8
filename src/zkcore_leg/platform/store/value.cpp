#include "zkcore_leg/platform/store/value.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zkcore::platform {
namespace {

const char* alternative_name(const Value& v) {
  static constexpr const char* names[] = {"null", "bool", "integer", "float", "text", "timestamp", "text array"};
  return names[v.index()];
}

[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
  throw std::invalid_argument(fmt::format("expected {}, got {}", wanted, alternative_name(v)));
}

// The number that the `count` digits at `p` spell, or -1 when any of them is
// not a digit.
int digits(const char* p, int count) {
  int out = 0;
  bool bad = false;
  for (int i = 0; i < count; ++i) {
    unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(p[i])) - unsigned{'0'};
    bad |= digit > 9;
    out = out * 10 + static_cast<int>(digit);
  }
  return bad ? -1 : out;
}

// The same, for digits at `pos` of `text`; throws when the text is shorter
// or any of them is not a digit.
int digits_at(std::string_view text, std::size_t pos, int count) {
  if (pos + static_cast<std::size_t>(count) > text.size()) throw std::invalid_argument("timestamp too short");
  int out = digits(text.data() + pos, count);
  if (out < 0) throw std::invalid_argument("bad digits in timestamp");
  return out;
}

bool char_at(std::string_view text, std::size_t pos, char wanted) { return pos < text.size() && text[pos] == wanted; }

// The microseconds of an optional ".fraction" at `pos` (digits past the sixth
// are dropped), moving `pos` past it.
std::int64_t fraction_at(std::string_view text, std::size_t& pos) {
  if (!char_at(text, pos, '.')) return 0;
  ++pos;
  // Six digits and then the zone, as format_timestamp writes it.
  if (text.size() > pos + 6 && (text[pos + 6] < '0' || text[pos + 6] > '9')) {
    if (int micros = digits(text.data() + pos, 6); micros >= 0) {
      pos += 6;
      return micros;
    }
  }
  std::int64_t micros = 0;
  int count = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++count) {
    if (count < 6) micros = micros * 10 + (text[pos] - '0');
  }
  if (count == 0) throw std::invalid_argument("malformed timestamp fraction");
  for (; count < 6; ++count) micros *= 10;
  return micros;
}

// The minutes east of UTC of an optional zone at `pos` ("Z", "+HH", "+HH:MM",
// "+HHMM", or the same with "-"), moving `pos` past it.
int zone_offset_at(std::string_view text, std::size_t& pos) {
  if (pos == text.size()) return 0;
  char sign = text[pos++];
  if (sign == 'Z') return 0;
  if (sign != '+' && sign != '-') throw std::invalid_argument("malformed timestamp zone");
  int hours = digits_at(text, pos, 2);
  pos += 2;
  int minutes = 0;
  if (pos < text.size()) {
    if (text[pos] == ':') ++pos;
    minutes = digits_at(text, pos, 2);
    pos += 2;
  }
  if (hours > 23 || minutes > 59) throw std::invalid_argument("timestamp zone offset out of range");
  return (sign == '+' ? 1 : -1) * (hours * 60 + minutes);
}

}  // namespace

bool as_bool(const Value& v) {
  if (auto b = std::get_if<bool>(&v)) return *b;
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
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  wrong_kind(v, "float");
}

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
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> time{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// Every field of the date and time sits at a fixed position, so they are
// read in place: this runs for each timestamp column of each row read.
Timestamp parse_timestamp(std::string_view text) {
  if (text.size() < 19) throw std::invalid_argument("timestamp too short");
  const char* p = text.data();
  if (p[4] != '-' || p[7] != '-' || (p[10] != 'T' && p[10] != ' ') || p[13] != ':' || p[16] != ':') {
    throw std::invalid_argument("malformed timestamp");
  }
  int y = digits(p, 4);
  int mo = digits(p + 5, 2);
  int d = digits(p + 8, 2);
  int h = digits(p + 11, 2);
  int mi = digits(p + 14, 2);
  int s = digits(p + 17, 2);
  if ((y | mo | d | h | mi | s) < 0) throw std::invalid_argument("bad digits in timestamp");
  std::size_t pos = 19;
  std::int64_t micros = fraction_at(text, pos);
  int offset_minutes = zone_offset_at(text, pos);
  if (pos != text.size()) throw std::invalid_argument("trailing characters after timestamp");
  std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                   std::chrono::day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) throw std::invalid_argument("timestamp out of range");
  std::int64_t seconds = std::chrono::sys_days{date}.time_since_epoch().count() * std::int64_t{86400} +
                         std::int64_t{h * 60 + mi - offset_minutes} * 60 + s;
  return Timestamp{std::chrono::microseconds{seconds * 1'000'000 + micros}};
}

std::string describe(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return "'" + s + "'"; }
    std::string operator()(Timestamp t) const { return format_timestamp(t); }
    std::string operator()(const TextArray& a) const { return fmt::format("[{}]", fmt::join(a, ", ")); }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace zkcore::platform
