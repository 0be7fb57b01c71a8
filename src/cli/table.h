#pragma once
// Plain text tables for people: columns as wide as their widest cell (by
// display width, see display_width.h), separated by two spaces, an optional
// header line in capitals. Written to standard output on a terminal, a table
// wider than the terminal has its widest columns narrowed, their cells
// wrapped onto lines below at word boundaries (a word is cut only when the
// table cannot fit otherwise); to a pipe or a file it is written full width.
// The cells of a row are texts; `cell_text` gives the table form of a JSON
// value.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace zkcore::cli {

class Table {
 public:
  // A table whose first line names the columns; no headers, no header line.
  explicit Table(std::vector<std::string> headers = {}) : headers_(std::move(headers)) {}

  // A row of cells; a row shorter than the others leaves the rest empty.
  void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  // Writes the header line (when there are headers) and the rows, each line
  // without trailing spaces and ending in a newline; fitted to the terminal
  // when `out` is std::cout and that is a terminal.
  void print(std::ostream& out) const;

  // The same, fitted to `width` columns (0: not fitted).
  void print(std::ostream& out, std::size_t width) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// `lead` and `text` on one line; written to standard output on a terminal,
// `text` is wrapped to it, its further lines indented to the end of `lead`.
void print_wrapped(std::ostream& out, const std::string& lead, const std::string& text);

// A JSON value as a table shows it: a text as it is, null as "-", a list as
// its elements joined by ",", anything else as compact JSON.
std::string cell_text(const nlohmann::ordered_json& value);

}  // namespace zkcore::cli
