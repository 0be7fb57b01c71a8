#pragma once
// The names of the constraints the schema creates, in one place.
//
// The schema code names every constraint it declares with these functions, and
// the store drivers report the same names in IntegrityError::constraint(). So
// a caller that handles a particular violation (a duplicate tunnel port, a
// second status for the same reporter and leg) matches the same name on every
// store, including SQLite, which reports only the table and columns of a
// violated constraint and never the name it was declared with.
//
// PostgreSQL keeps only the first 63 bytes of an identifier; each name is cut
// to that length so that both stores report the same text for long names.

#include <string>
#include <string_view>
#include <vector>

namespace zkcore::platform {

namespace detail {
inline constexpr std::size_t max_identifier_bytes = 63;

inline std::string cut_to_identifier_length(std::string name) {
  if (name.size() > max_identifier_bytes) name.resize(max_identifier_bytes);
  return name;
}
}  // namespace detail

// "T_c1_c2_uniq" for a unique constraint over the columns c1, c2 of table T,
// the columns in declaration order.
inline std::string unique_constraint_name(std::string_view table, const std::vector<std::string>& columns) {
  std::string name(table);
  for (const auto& column : columns) name.append("_").append(column);
  return detail::cut_to_identifier_length(name + "_uniq");
}

// "T_c_fk" for the foreign key of column c of table T.
inline std::string foreign_key_constraint_name(std::string_view table, std::string_view column) {
  return detail::cut_to_identifier_length(std::string(table) + "_" + std::string(column) + "_fk");
}

// "T_c_not_null" for the not-null constraint of column c of table T.
inline std::string not_null_constraint_name(std::string_view table, std::string_view column) {
  return detail::cut_to_identifier_length(std::string(table) + "_" + std::string(column) + "_not_null");
}

// "T_c_idx" for the index on column c of table T.
inline std::string index_name(std::string_view table, std::string_view column) {
  return detail::cut_to_identifier_length(std::string(table) + "_" + std::string(column) + "_idx");
}

}  // namespace zkcore::platform
