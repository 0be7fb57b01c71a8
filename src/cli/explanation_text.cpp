/*
 * Lays out an explanation held as JSON: its text, the overall and speed verdicts, the speed rule's
 * figures and settings, and a table of reports. print_explanation() sets the order and hands each
 * part to a helper. Keys are read with at(), which throws when one is absent, so the JSON must
 * have the full shape.
 */
#include "cli/explanation_text.h"

#include <fmt/format.h>

#include "cli/table.h"
#include "zkcore_leg/app/durations.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string age_cell(const Json& seconds) {
  return seconds.is_null() ? "-" : app::duration_text(seconds.get<std::int64_t>());
}

// The state stays on the title's line; the rule, which can be long, is wrapped below it.
void print_verdict(std::ostream& out, const char* title, const Json& verdict) {
  out << title << ": " << verdict.at("state").get<std::string>() << '\n';
  print_wrapped(out, "  rule: ", verdict.at("rule").get<std::string>());
}

void print_reports(std::ostream& out, const Json& reports) {
  Table table({"  node", "reporter", "field", "value", "updated", "age"});
  for (const auto& [side, report] : reports.items()) {
    // A side without a report still gets a row, so its absence is visible.
    if (report.is_null()) {
      table.add_row({"  " + side, "no report"});
      continue;
    }
    std::string node = "  " + side;
    std::string reporter = report.at("node").get<std::string>();
    for (const auto& [name, input] : report.at("values").items()) {
      table.add_row({node, reporter, name, cell_text(input.at("value")), cell_text(input.at("updated")),
                     age_cell(input.at("age_seconds"))});
      // Blanked after the first value, so the node and reporter appear once at the top of their
      // group of rows.
      node = reporter = "";
    }
    table.add_row({"", "", "recent_speed", cell_text(report.at("recent_speed"))});
    table.add_row(
        {"", "", "last_reported", cell_text(report.at("last_reported")), "", age_cell(report.at("age_seconds"))});
  }
  table.print(out);
}

}  // namespace

void print_explanation(std::ostream& out, const Json& explanation) {
  out << explanation.at("text").get<std::string>() << '\n' << '\n';
  print_verdict(out, "Overall state", explanation.at("overall_state"));
  const Json& speed = explanation.at("speed_state");
  print_verdict(out, "Speed state", speed);
  // The ratios are optional, but down_ratio stands for all four figures: when it is present the
  // other three must be too.
  if (speed.contains("down_ratio")) {
    print_wrapped(out, "  compared: ",
                  fmt::format("down ratio {}, up ratio {}; warning cut-off {}, limit cut-off {}",
                              speed.at("down_ratio").get<double>(), speed.at("up_ratio").get<double>(),
                              speed.at("warn_cutoff").get<double>(), speed.at("limit_cutoff").get<double>()));
  }
  std::string settings;
  for (const auto& [name, value] : speed.at("settings").items()) {
    // Builds one line such as "a 1, b 2", with no comma before the first.
    settings += (settings.empty() ? "" : ", ") + name + " " + cell_text(value);
  }
  print_wrapped(out, "  settings: ", settings);
  out << "\nReports used (now " << explanation.at("now").get<std::string>() << ")\n";
  print_reports(out, explanation.at("reports"));
}

}  // namespace zkcore::cli
