#pragma once
// Statements are written with "?" placeholders in both dialects; PostgreSQL
// wants "$1", "$2"... This rewrite numbers every "?" that stands as a
// placeholder, in order, and leaves alone every "?" inside a quoted literal
// ('...', E'...', $tag$...$tag$), a quoted identifier ("...") or a comment
// (-- to the end of the line, nested /* ... */).
//
// A "?" outside those is always a placeholder, so PostgreSQL's jsonb
// operators ?, ?| and ?& cannot be written as operators: call
// jsonb_exists, jsonb_exists_any or jsonb_exists_all instead.

#include <cstddef>
#include <string>
#include <string_view>

namespace zkcore::platform::postgres {

struct NumberedSql {
  std::string text;
  std::size_t placeholders = 0;
};

NumberedSql number_placeholders(std::string_view sql);

}  // namespace zkcore::platform::postgres
