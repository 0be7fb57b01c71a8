/*
 * Prints rows as aligned text in two passes: Table::print first measures the headers and all rows,
 * then writes each line through print_line, so no line goes out before the widths are final.
 * Widths count characters, not bytes, so a two-byte letter takes one column.
 */
#include "cli/table.h"

#include <algorithm>

namespace legctl {
namespace {

// The number of characters of a UTF-8 text (continuation bytes not counted).
std::size_t width_of(const std::string& text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

void print_line(std::ostream& out, const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    if (column > 0) line += "  ";
    line += cells[column];
    // The subtraction is unsigned, so a width must not be less than its cell's; print ensures this
    // by measuring all rows first. The last cell needs no padding.
    if (column + 1 < cells.size()) line.append(widths[column] - width_of(cells[column]), ' ');
  }
  // For a line of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
  // erased.
  line.erase(line.find_last_not_of(' ') + 1);
  out << line << '\n';
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

void Table::print(std::ostream& out) const {
  std::vector<std::size_t> widths(headers_.size(), 0);
  auto widen = [&widths](const std::vector<std::string>& cells) {
    // A row may have more cells than there are headers.
    if (widths.size() < cells.size()) widths.resize(cells.size(), 0);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      widths[column] = std::max(widths[column], width_of(cells[column]));
    }
  };
  widen(headers_);
  for (const auto& row : rows_) widen(row);
  if (!headers_.empty()) {
    std::vector<std::string> header_line;
    for (const auto& header : headers_) header_line.push_back(upper(header));
    print_line(out, header_line, widths);
  }
  for (const auto& row : rows_) print_line(out, row, widths);
}

std::string cell_text(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  // An empty list passes this test too and gives an empty text.
  if (value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); })) {
    std::string out;
    for (const auto& element : value) {
      if (!out.empty()) out += ",";
      out += element.get<std::string>();
    }
    return out;
  }
  // Invalid UTF-8 is replaced here, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace legctl
