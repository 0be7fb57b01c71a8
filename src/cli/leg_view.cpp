/*
 * Prints legs from ready-made JSON: one document as a title line, its fields and a table of two
 * reports, or a list of rows as one table. Values become text through cell_text, and Table aligns
 * them.
 */
#include "cli/leg_view.h"

#include "cli/record_view.h"
#include "cli/table.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;

// Used both as the keys looked up in a report and as the column headers; `at` throws when a report
// lacks one of them.
const char* const kReportColumns[] = {"state",        "flapping",     "in_bond", "up_state", "adjusted_tx_rate",
                                      "recent_speed", "last_reported"};

}  // namespace

void print_leg_document(std::ostream& out, const Json& document) {
  out << document.at("text").get<std::string>() << '\n';
  print_members(out, document, {"text", "bonder_status", "aggregator_status"});
  out << "\nReports\n";
  std::vector<std::string> headers = {"  node", "reporter"};
  headers.insert(headers.end(), std::begin(kReportColumns), std::end(kReportColumns));
  Table reports(headers);
  for (const char* side : {"bonder_status", "aggregator_status"}) {
    const Json& report = document.at(side);
    std::string node = std::string("  ") + (side == std::string("bonder_status") ? "bonder" : "aggregator");
    if (report.is_null()) {
      // A short row is enough: the columns after "no report" stay empty.
      reports.add_row({node, "no report"});
      continue;
    }
    std::vector<std::string> row = {node, report.at("node").get<std::string>()};
    for (const char* column : kReportColumns) row.push_back(cell_text(report.at(column)));
    reports.add_row(std::move(row));
  }
  reports.print(out);
}

void print_leg_rows(std::ostream& out, const Json& rows) {
  if (rows.empty()) {
    out << "No legs\n";
    return;
  }
  Table table({"id", "type", "bond", "link_mode", "tunnel_port", "overall_state", "text"});
  for (const Json& row : rows) {
    std::vector<std::string> cells;
    // Cells follow the member order of the row, not the header names, so the members must come in
    // the order of the headers above.
    for (const auto& [name, value] : row.items()) cells.push_back(cell_text(value));
    table.add_row(std::move(cells));
  }
  table.print(out);
}

}  // namespace zkcore::cli
