/*
 * Finds the latest SELECT on the status table in a list of statements and splits its column list
 * as text.
 */
#include "support/report_columns.h"

#include <string_view>

#include "zkcore_leg/leg/status.h"

namespace test_support {
namespace {

// The selected columns of `select` ("SELECT a, b FROM ..."), as written.
std::vector<std::string> selected(std::string_view select) {
  // 7 is the length of "SELECT ": "SELECT t0.id, t0.state FROM x" leaves "t0.id, t0.state".
  std::string_view list = select.substr(7, select.find(" FROM ") - 7);
  std::vector<std::string> out;
  for (std::size_t comma; (comma = list.find(", ")) != std::string_view::npos; list.remove_prefix(comma + 2)) {
    out.emplace_back(list.substr(0, comma));
  }
  // No comma follows the last column, so the loop leaves it over.
  out.emplace_back(list);
  return out;
}

}  // namespace

std::vector<std::string> report_columns(const std::vector<std::string>& statements) {
  // The closing space keeps a table whose name merely starts the same from matching.
  const std::string from = " FROM " + zkcore::leg::LegStatus::record_type().table() + " ";
  for (auto statement = statements.rbegin(); statement != statements.rend(); ++statement) {
    if (statement->starts_with("SELECT ") && statement->find(from) != std::string::npos) return selected(*statement);
  }
  return {};
}

}  // namespace test_support
