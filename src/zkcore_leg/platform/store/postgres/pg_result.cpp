/*
 * Turns each field's text into a Value chosen by the column's type OID. Whole results and single
 * rows both pass through read_row_into, read_field and decode, so a field decodes alike by either
 * route. The number parsers throw exceptions that know nothing of the column; read_field turns
 * them into a StoreError with its name and type.
 */
#include "zkcore_leg/platform/store/postgres/pg_result.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <stdexcept>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/pg_array.h"
#include "zkcore_leg/platform/store/postgres/pg_types.h"

namespace zkcore::platform::postgres {
namespace {

std::int64_t parse_integer(std::string_view text) {
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc::result_out_of_range) throw std::invalid_argument("integer out of the 64-bit range");
  // from_chars stops at the first character it cannot use, so the end must be checked too: "12x"
  // would otherwise read as 12.
  if (ec != std::errc() || end != text.data() + text.size()) throw std::invalid_argument("malformed integer");
  return out;
}

double parse_float(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) throw std::invalid_argument("malformed float");
  return out;
}

Value parse_numeric(std::string_view text) {
  // The test looks at the text, not the amount: "42" becomes an integer, while "42.00" and "NaN"
  // go to parse_float. An integral text beyond 64 bits throws instead of losing digits in a
  // double.
  bool integral = text.find_first_not_of("-0123456789") == std::string_view::npos;
  if (integral) return parse_integer(text);
  return parse_float(text);
}

Value decode(Oid type, std::string_view text) {
  switch (type) {
    case type_oid::boolean:
      return text == "t";
    case type_oid::int2:
    case type_oid::int4:
    case type_oid::int8:
    case type_oid::oid:
      return parse_integer(text);
    case type_oid::float4:
    case type_oid::float8:
      return parse_float(text);
    case type_oid::numeric:
      return parse_numeric(text);
    case type_oid::timestamp:
    case type_oid::timestamptz:
      return parse_timestamp(text);
    case type_oid::text_array:
    case type_oid::varchar_array:
      return parse_array_literal(text);
    default:
      return std::string(text);
  }
}

Value read_field(const PGresult* result, int row, int column) {
  // Asked first because PQgetvalue gives an empty string for a null, which would read as empty
  // text or as a malformed number.
  if (PQgetisnull(result, row, column)) return std::monostate{};
  // The view borrows memory owned by the result, so what decode returns for plain text is a copy
  // that can outlive it.
  std::string_view text(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
  Oid type = PQftype(result, column);
  try {
    return decode(type, text);
  } catch (const std::exception& e) {
    throw StoreError(
        fmt::format("cannot read column \"{}\" (type oid {}): {}", PQfname(result, column), type, e.what()));
  }
}

// Only INSERT, UPDATE, DELETE and MERGE change rows; libpq also reports the
// row count of a SELECT, which is not an affected count.
std::int64_t affected_rows(const PGresult* result) {
  std::string_view tag = PQcmdStatus(const_cast<PGresult*>(result));
  // The tag is matched with its trailing space. "UPDATE 3" gives 3, "SELECT 3" gives 0, and so
  // does "CREATE TABLE", which has no count.
  bool changes_rows = tag.starts_with("INSERT ") || tag.starts_with("UPDATE ") || tag.starts_with("DELETE ") ||
                      tag.starts_with("MERGE ");
  std::string_view count = PQcmdTuples(const_cast<PGresult*>(result));
  return changes_rows && !count.empty() ? parse_integer(count) : 0;
}

}  // namespace

ResultSet read_result_set(const PGresult* result) {
  ResultSet out;
  // A command that returns no rows has zero columns and zero tuples, so both loops are skipped and
  // just the affected count is filled in.
  int columns = PQnfields(result);
  int rows = PQntuples(result);
  for (int c = 0; c < columns; ++c) out.columns.emplace_back(PQfname(result, c));
  out.rows.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) out.rows.push_back(read_row(result, r));
  out.affected = affected_rows(result);
  return out;
}

Row read_row(const PGresult* result, int row) {
  Row out;
  read_row_into(result, row, out);
  return out;
}

void read_row_into(const PGresult* result, int row, Row& out) {
  int columns = PQnfields(result);
  // clear keeps the capacity, so from the second row of the same width on, reserve allocates
  // nothing. If a field fails to decode, `out` is left holding the columns before it.
  out.clear();
  out.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) out.push_back(read_field(result, row, c));
}

}  // namespace zkcore::platform::postgres
