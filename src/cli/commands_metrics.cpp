// metrics: every leg's overall state in the Prometheus text exposition
// format, for a node_exporter textfile collector: one gauge per leg and
// state, 1 for the state the leg is in and 0 for the others, so that an
// alert on a dead leg is one expression (zkcore_leg_state{state="down"} == 1).

#include <iostream>
#include <string>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/leg_metrics.h"
#include "cli/output.h"
#include "zkcore_leg/platform/orm/session.h"

namespace legctl {
namespace {

using Json = nlohmann::ordered_json;

void metrics(const GlobalOptions& options) {
  auto host = open_host(options);
  platform::Session session(*host);
  Json legs = leg_states(session);
  if (options.json) {
    print_json(legs);
  } else {
    std::cout << leg_state_exposition(legs);
  }
}

}  // namespace

void add_metrics_command(CLI::App& app, const GlobalOptions& options) {
  CLI::App* sub = add_command(
      app, "metrics", "Write every leg's state as Prometheus text",
      "The gauge zkcore_leg_state with the labels leg, bond, type and state: 1 for the leg's overall state, 0 for "
      "the others, for a node_exporter textfile collector. With --json, a list of {leg, bond, type, overall_state}.",
      "legctl metrics > legs.prom.tmp && mv legs.prom.tmp /var/lib/node_exporter/textfile/legs.prom");
  sub->callback([&options] { metrics(options); });
}

}  // namespace legctl
