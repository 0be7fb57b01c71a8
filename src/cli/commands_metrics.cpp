// metrics: every leg in the Prometheus text exposition format, for a
// node_exporter textfile collector (see leg_metrics.h for the gauges).

#include <iostream>
#include <memory>
#include <string>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "zkcore_leg/app/leg_metrics.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;

// Written as it is made: the exposition a piece at a time, the JSON form a
// leg per line.
void metrics(const GlobalOptions& options) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  std::shared_ptr<const app::LegSnapshot> snapshot = app::read_snapshot(session);
  // Taken once, so that each leg is measured against the same moment however long the writing
  // takes.
  const zkcore::platform::Timestamp now = host->clock().now();
  if (options.json) {
    std::cout << '[';
    // Chooses the separator before each leg and, if still true at the end, shows that there were
    // no legs, which gives "[]".
    bool first = true;
    snapshot->each([&](const app::LegFacts& leg) {
      // Bytes that are not valid UTF-8 are replaced, so one bad text does not throw and cut the
      // array short.
      std::cout << (first ? "\n  " : ",\n  ")
                << app::sample_document(leg, now).dump(-1, ' ', false, Json::error_handler_t::replace);
      first = false;
    });
    std::cout << (first ? "]\n" : "\n]\n");
    return;
  }
  // Hands the snapshot over to the exposition; it must not be used below this line. The JSON
  // branch has returned by now.
  app::LegExposition exposition(std::move(snapshot), now);
  std::string piece;
  // The loop ends when next() returns false. The string is reused between rounds and emptied after
  // each write, so no piece can be written twice.
  while (exposition.next(piece)) {
    std::cout << piece;
    piece.clear();
  }
}

}  // namespace

void add_metrics_command(CLI::App& app, const GlobalOptions& options) {
  CLI::App* sub = add_command(
      app, "metrics", "Write every leg's state as Prometheus text",
      "For a node_exporter textfile collector. Debian's prometheus-node-exporter reads the *.prom files of "
      "/var/lib/prometheus/node-exporter: write into a temporary file in that directory and rename it, so the "
      "collector never reads a half-written file (a rename is atomic within one file system only).\n\n"
      "The gauges: zkcore_leg_state{leg, bond, type, state}, 1 for the leg's overall state and 0 for the others; "
      "zkcore_legs{state}, the number of legs in each state; zkcore_leg_info{leg, bond, type, text}, always 1; by leg "
      "and node (bonder, aggregator) "
      "zkcore_leg_report_age_seconds, zkcore_leg_adjusted_tx_rate and zkcore_leg_recent_speed; by leg "
      "zkcore_leg_speed_ratio{direction} (down, up) and zkcore_leg_speed_cutoff{cutoff} (warn, limit), the values "
      "the speed verdict compared. A value that is unknown has no sample. With --json, a list of {leg, bond, "
      "type, text, overall_state, reports: {bonder, aggregator}, speed}.",
      "legctl metrics > /var/lib/prometheus/node-exporter/legs.prom.tmp && "
      "mv /var/lib/prometheus/node-exporter/legs.prom.tmp /var/lib/prometheus/node-exporter/legs.prom");
  // The callback runs during parsing, after this function has returned, so options must be an
  // object that lives at least as long as the application.
  sub->callback([&options] { metrics(options); });
}

}  // namespace zkcore::cli
