#include "cli/table.h"

#include <algorithm>
#include <iostream>
#include <numeric>

#include "cli/display_width.h"

namespace zkcore::cli {
namespace {

constexpr std::size_t kColumnGap = 2;
// A column is narrowed to its longest word at least (its header's too), so
// that no word is cut while the table can fit by wrapping at word
// boundaries. A table that cannot has its longest words cut, the longest
// first, down to this many columns at the least.
constexpr std::size_t kLongWord = 16;
// A cell breaks after these as well as at spaces (a path after its folders,
// an identifier after each part).
constexpr std::string_view kCellBreaks = ",_/";

using Cells = std::vector<std::string>;

// One row as lines: each cell wrapped to its column's width.
void print_row(std::ostream& out, const Cells& cells, const std::vector<std::size_t>& widths) {
  std::vector<std::vector<std::string>> wrapped;
  std::size_t height = 1;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    wrapped.push_back(wrap_to_width(cells[column], widths[column], kCellBreaks));
    height = std::max(height, wrapped.back().size());
  }
  for (std::size_t line_index = 0; line_index < height; ++line_index) {
    std::string line;
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (column > 0) line.append(kColumnGap, ' ');
      const std::string part = line_index < wrapped[column].size() ? wrapped[column][line_index] : "";
      line += part;
      if (column + 1 < cells.size()) line.append(widths[column] - std::min(widths[column], display_width(part)), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  }
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The narrowest a cell may be without cutting a word: its longest word (a
// word ends at a space or after one of kCellBreaks, as wrap_to_width breaks
// them).
std::size_t longest_word(std::string_view cell) {
  static const std::string kWordEnds = std::string(" ") + std::string(kCellBreaks);
  std::size_t longest = 0;
  // The first word keeps the cell's indentation.
  for (std::size_t start = 0, from = cell.find_first_not_of(' '); from != std::string_view::npos && start < cell.size();
       from = start) {
    std::size_t end = std::min(cell.find_first_of(kWordEnds, from), cell.size());
    longest = std::max(longest, display_width(cell.substr(start, end - start + 1)));
    start = end + 1;
  }
  return longest;
}

std::size_t width_limit(const std::ostream& out) { return &out == &std::cout ? output_terminal_width() : 0; }

std::size_t total_width(const std::vector<std::size_t>& widths) {
  return std::accumulate(widths.begin(), widths.end(), std::size_t{0}) + kColumnGap * (widths.size() - 1);
}

// Narrows the widest columns, one column at a time, until the table fits in
// `limit` or no column can give more.
void fit(std::vector<std::size_t>& widths, const std::vector<std::size_t>& floors, std::size_t limit) {
  while (!widths.empty() && total_width(widths) > limit) {
    std::size_t widest = widths.size();
    for (std::size_t column = 0; column < widths.size(); ++column) {
      if (widths[column] > floors[column] && (widest == widths.size() || widths[column] > widths[widest])) {
        widest = column;
      }
    }
    if (widest == widths.size()) return;
    --widths[widest];
  }
}

}  // namespace

void Table::print(std::ostream& out) const { print(out, width_limit(out)); }

void Table::print(std::ostream& out, std::size_t width) const {
  std::vector<std::size_t> widths(headers_.size(), 0);
  auto widen = [&widths](const Cells& cells) {
    if (widths.size() < cells.size()) widths.resize(cells.size(), 0);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      widths[column] = std::max(widths[column], display_width(cells[column]));
    }
  };
  widen(headers_);
  for (const auto& row : rows_) widen(row);
  if (width > 0) {
    std::vector<std::size_t> floors(widths.size(), 0);
    for (std::size_t column = 0; column < headers_.size(); ++column) floors[column] = longest_word(headers_[column]);
    for (const auto& row : rows_) {
      for (std::size_t column = 0; column < row.size(); ++column) {
        floors[column] = std::max(floors[column], longest_word(row[column]));
      }
    }
    fit(widths, floors, width);
    if (total_width(widths) > width) {  // whole words do not fit: cut the longest
      for (std::size_t& floor : floors) floor = std::min(floor, kLongWord);
      fit(widths, floors, width);
    }
  }
  if (!headers_.empty()) {
    Cells header_line;
    for (const auto& header : headers_) header_line.push_back(upper(header));
    print_row(out, header_line, widths);
  }
  for (const auto& row : rows_) print_row(out, row, widths);
}
void print_wrapped(std::ostream& out, const std::string& lead, const std::string& text) {
  std::size_t limit = width_limit(out);
  std::size_t indent = display_width(lead);
  if (limit <= indent + kLongWord) {
    out << lead << text << '\n';
    return;
  }
  std::string prefix = lead;
  for (const std::string& line : wrap_to_width(text, limit - indent)) {
    out << prefix << line << '\n';
    prefix.assign(indent, ' ');
  }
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

}  // namespace zkcore::cli
