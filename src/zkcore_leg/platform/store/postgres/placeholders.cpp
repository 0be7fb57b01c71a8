#include "zkcore_leg/platform/store/postgres/placeholders.h"

namespace zkcore::platform::postgres {
namespace {

bool is_identifier_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

bool starts_identifier(char c) { return is_identifier_char(c) && c != '$' && !(c >= '0' && c <= '9'); }

// Each skip_* function is given the position of the token's opening character
// and returns the position just past the token (the end of `sql` when the
// token is unterminated: the server reports that as a syntax error).

std::size_t skip_quoted(std::string_view sql, std::size_t pos, char quote) {
  std::size_t close = sql.find(quote, pos + 1);
  return close == std::string_view::npos ? sql.size() : close + 1;
}

std::size_t skip_escape_string(std::string_view sql, std::size_t pos) {
  for (std::size_t i = pos + 1; i < sql.size(); ++i) {
    if (sql[i] == '\\') {
      ++i;
    } else if (sql[i] == '\'') {
      return i + 1;
    }
  }
  return sql.size();
}

std::size_t skip_line_comment(std::string_view sql, std::size_t pos) {
  std::size_t newline = sql.find('\n', pos);
  return newline == std::string_view::npos ? sql.size() : newline + 1;
}

std::size_t skip_block_comment(std::string_view sql, std::size_t pos) {
  int depth = 0;
  for (std::size_t i = pos; i + 1 < sql.size(); ++i) {
    if (sql[i] == '/' && sql[i + 1] == '*') {
      ++depth;
      ++i;
    } else if (sql[i] == '*' && sql[i + 1] == '/') {
      ++i;
      if (--depth == 0) return i + 1;
    }
  }
  return sql.size();
}

// The "$tag$" that opens a dollar-quoted literal at `pos`, or empty when the
// "$" there opens none (a "$1" parameter, or a "$" inside an identifier).
std::string_view dollar_tag_at(std::string_view sql, std::size_t pos) {
  if (pos > 0 && is_identifier_char(sql[pos - 1])) return {};
  std::size_t end = pos + 1;
  if (end < sql.size() && starts_identifier(sql[end])) {
    while (end < sql.size() && is_identifier_char(sql[end]) && sql[end] != '$') ++end;
  }
  if (end >= sql.size() || sql[end] != '$') return {};
  return sql.substr(pos, end - pos + 1);
}

std::size_t skip_dollar_quoted(std::string_view sql, std::size_t pos, std::string_view tag) {
  std::size_t close = sql.find(tag, pos + tag.size());
  return close == std::string_view::npos ? sql.size() : close + tag.size();
}

bool opens_escape_string(std::string_view sql, std::size_t pos) {
  return (sql[pos] == 'E' || sql[pos] == 'e') && pos + 1 < sql.size() && sql[pos + 1] == '\'' &&
         (pos == 0 || !is_identifier_char(sql[pos - 1]));
}

// The end of the literal, identifier or comment that starts at `pos`, or
// `pos` itself when none starts there.
std::size_t skip_unnumbered(std::string_view sql, std::size_t pos) {
  char c = sql[pos];
  char next = pos + 1 < sql.size() ? sql[pos + 1] : '\0';
  if (c == '\'' || c == '"') return skip_quoted(sql, pos, c);
  if (opens_escape_string(sql, pos)) return skip_escape_string(sql, pos + 1);
  if (c == '-' && next == '-') return skip_line_comment(sql, pos);
  if (c == '/' && next == '*') return skip_block_comment(sql, pos);
  if (c == '$') {
    std::string_view tag = dollar_tag_at(sql, pos);
    if (!tag.empty()) return skip_dollar_quoted(sql, pos, tag);
  }
  return pos;
}

}  // namespace

NumberedSql number_placeholders(std::string_view sql) {
  NumberedSql out;
  out.text.reserve(sql.size() + 8);
  std::size_t pos = 0;
  while (pos < sql.size()) {
    if (sql[pos] == '?') {
      out.text += '$';
      out.text += std::to_string(++out.placeholders);
      ++pos;
      continue;
    }
    std::size_t end = skip_unnumbered(sql, pos);
    if (end == pos) end = pos + 1;
    out.text.append(sql.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

}  // namespace zkcore::platform::postgres
