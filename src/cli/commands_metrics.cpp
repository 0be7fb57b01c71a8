// metrics: every leg's overall state in the Prometheus text exposition
// format, for a node_exporter textfile collector: one gauge per leg and
// state, 1 for the state the leg is in and 0 for the others, so that an
// alert on a dead leg is one expression (zkcore_leg_state{state="down"} == 1).

#include <array>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/leg_view.h"
#include "cli/output.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/platform/orm/session.h"

namespace legctl {
namespace {

using Json = nlohmann::ordered_json;

// Every value Leg::overall_state() gives.
constexpr std::array<std::string_view, 6> kOverallStates = {"up",   "warn",    "flapping",
                                                            "down", "testing", "not monitored"};

// A label value with backslash, double quote and newline escaped.
std::string label_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void print_exposition(const Json& legs) {
  std::cout << "# HELP zkcore_leg_state Whether the leg is in the overall state named by the label state (1) or "
               "not (0).\n"
            << "# TYPE zkcore_leg_state gauge\n";
  for (const Json& leg : legs) {
    std::string labels = "leg=\"" + std::to_string(leg.at("leg").get<std::int64_t>()) + "\",bond=\"" +
                         std::to_string(leg.at("bond").get<std::int64_t>()) + "\",type=\"" +
                         label_value(leg.at("type").get<std::string>()) + "\"";
    for (std::string_view state : kOverallStates) {
      std::cout << "zkcore_leg_state{" << labels << ",state=\"" << state << "\"} "
                << (leg.at("overall_state") == state ? 1 : 0) << '\n';
    }
  }
}

void metrics(const GlobalOptions& options) {
  auto host = open_host(options);
  platform::Session session(*host);
  Json legs = Json::array();
  for (const auto& leg : zkcore::leg::load_legs(session)) {
    legs.push_back({{"leg", *leg->id},
                    {"bond", *leg->bond.id()},
                    {"type", type_text_of(*leg).value_or("")},
                    {"overall_state", leg->overall_state()}});
  }
  options.json ? print_json(legs) : print_exposition(legs);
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
