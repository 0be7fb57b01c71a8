#pragma once
// Plain text tables for people: columns as wide as their widest cell,
// separated by two spaces, an optional header line in capitals. The cells of
// a row are texts; `cell_text` gives the table form of a JSON value.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace legctl {

class Table {
 public:
  // A table whose first line names the columns; no headers, no header line.
  explicit Table(std::vector<std::string> headers = {}) : headers_(std::move(headers)) {}

  // A row of cells; a row shorter than the others leaves the rest empty.
  void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  // Writes the header line (when there are headers) and the rows, each line
  // without trailing spaces and ending in a newline.
  void print(std::ostream& out) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// A JSON value as a table shows it: a text as it is, null as "-", a list as
// its elements joined by ",", anything else as compact JSON.
std::string cell_text(const nlohmann::ordered_json& value);

}  // namespace legctl
