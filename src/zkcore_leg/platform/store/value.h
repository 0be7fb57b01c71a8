#pragma once
// A value as it crosses the store boundary: bound as a statement parameter or
// read back from a result column.
//
// The alternatives are the store's own kinds. Drivers bind each alternative
// natively (never by splicing it into SQL text) and decode result columns into
// the closest alternative: PostgreSQL by column type, SQLite by storage class.
// So a boolean read from SQLite arrives as an integer, and a timestamp or text
// array as text; `as_bool`, `as_timestamp` and `as_text_array` accept both
// forms.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zkcore::platform {

// A point in time in UTC with microsecond resolution.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;
using TextArray = std::vector<std::string>;

// std::monostate is the stored null ("no value").
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, Timestamp, TextArray>;

inline bool is_null(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Conversions that accept every form a driver may return for the kind.
// Each throws std::invalid_argument naming the alternative it got.
bool as_bool(const Value& v);
std::int64_t as_int(const Value& v);
double as_double(const Value& v);
const std::string& as_text(const Value& v);
Timestamp as_timestamp(const Value& v);
TextArray as_text_array(const Value& v);

// "2026-12-22T16:02:37.123456Z": fixed width, so text order is time order.
std::string format_timestamp(Timestamp t);
// Accepts "YYYY-MM-DD[T| ]HH:MM:SS[.fraction][Z|+HH[:MM]|-HH[:MM]]" and returns
// the UTC instant; throws std::invalid_argument on anything else.
Timestamp parse_timestamp(std::string_view text);

// A short readable form for messages and logs ("NULL", "true", "42", "'abc'").
std::string describe(const Value& v);

}  // namespace zkcore::platform
