// metrics: every leg in the Prometheus text exposition format, for a
// node_exporter textfile collector. The state set zkcore_leg_state has one
// gauge per leg and state, 1 for the state the leg is in and 0 for the
// others, so that an alert on a dead leg is one expression
// (zkcore_leg_state{state="down"} == 1). Beside it, what a dashboard needs to
// show why a leg is in its state: an info metric with the leg's text, and
// gauges of each node's report age and adjusted rate and of the ratios and
// cut-offs the speed verdict compared, each labelled by leg alone (join
// zkcore_leg_info on leg for the text).

#include <fmt/format.h>

#include <array>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/leg_view.h"
#include "cli/output.h"
#include "cli/report_times.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/leg/verdicts.h"
#include "zkcore_leg/platform/orm/session.h"

namespace legctl {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// Every value Leg::overall_state() gives.
constexpr std::array<std::string_view, 6> kOverallStates = {"up",   "warn",    "flapping",
                                                            "down", "testing", "not monitored"};
constexpr std::array<const char*, 2> kNodes = {"bonder", "aggregator"};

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

// What the metrics say of one node's report: null for no report.
Json report_metrics(const LegStatus* report, platform::Timestamp now) {
  if (!report) return nullptr;
  std::optional<platform::Timestamp> last = last_reported(*report);
  Json age = last ? Json(std::chrono::floor<std::chrono::seconds>(now - *last).count()) : Json(nullptr);
  return {{"age_seconds", age},
          {"adjusted_tx_rate", report->adjusted_tx_rate ? Json(*report->adjusted_tx_rate) : Json(nullptr)},
          {"recent_speed", report->recent_speed()}};
}

// The ratios and cut-offs the speed verdict compared; null when it did not
// compare them (bandwidth adaptation off, the tunnel bypassed).
Json speed_metrics(const Leg& leg) {
  std::optional<zkcore::leg::SpeedComparison> compared = zkcore::leg::explain_speed_state(leg).speed;
  if (!compared) return nullptr;
  return {{"down_ratio", compared->down_ratio},
          {"up_ratio", compared->up_ratio},
          {"warn_cutoff", compared->warn_cutoff},
          {"limit_cutoff", compared->limit_cutoff}};
}

Json leg_metrics(const Leg& leg, platform::Timestamp now) {
  return {{"leg", *leg.id},
          {"bond", *leg.bond.id()},
          {"type", type_text_of(leg).value_or("")},
          {"text", leg.str()},
          {"overall_state", leg.overall_state()},
          {"reports",
           {{"bonder", report_metrics(leg.bonder_status(), now)},
            {"aggregator", report_metrics(leg.aggregator_status(), now)}}},
          {"speed", speed_metrics(leg)}};
}

std::string sample_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return value.dump();
}

void print_family(const char* name, const char* help) {
  std::cout << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

// One family of gauges labelled by leg and `label`: for each leg, a sample
// for each (label value, value) that `samples` gives whose value is not null.
void print_per_leg(const Json& legs, const char* name, const char* help, const char* label,
                   const std::function<std::vector<std::pair<std::string, Json>>(const Json&)>& samples) {
  print_family(name, help);
  for (const Json& leg : legs) {
    for (const auto& [label_text, value] : samples(leg)) {
      if (value.is_null()) continue;
      std::cout << name << "{leg=\"" << leg.at("leg").get<std::int64_t>() << "\"," << label << "=\""
                << label_value(label_text) << "\"} " << sample_value(value) << '\n';
    }
  }
}

// The value `key` of each node's report, by node.
std::function<std::vector<std::pair<std::string, Json>>(const Json&)> per_node(const char* key) {
  return [key](const Json& leg) {
    std::vector<std::pair<std::string, Json>> out;
    for (const char* node : kNodes) {
      const Json& report = leg.at("reports").at(node);
      out.emplace_back(node, report.is_null() ? Json(nullptr) : report.at(key));
    }
    return out;
  };
}

// The speed comparison's values `keys`, each under its label value.
std::function<std::vector<std::pair<std::string, Json>>(const Json&)> compared(
    std::vector<std::pair<std::string, std::string>> keys) {
  return [keys](const Json& leg) {
    std::vector<std::pair<std::string, Json>> out;
    const Json& speed = leg.at("speed");
    for (const auto& [label_text, key] : keys) out.emplace_back(label_text, speed.is_null() ? Json() : speed.at(key));
    return out;
  };
}

void print_exposition(const Json& legs) {
  print_family("zkcore_leg_state", "Whether the leg is in the overall state named by the label state (1) or not (0).");
  for (const Json& leg : legs) {
    std::string labels = "leg=\"" + std::to_string(leg.at("leg").get<std::int64_t>()) + "\",bond=\"" +
                         std::to_string(leg.at("bond").get<std::int64_t>()) + "\",type=\"" +
                         label_value(leg.at("type").get<std::string>()) + "\"";
    for (std::string_view state : kOverallStates) {
      std::cout << "zkcore_leg_state{" << labels << ",state=\"" << state << "\"} "
                << (leg.at("overall_state") == state ? 1 : 0) << '\n';
    }
  }
  print_family("zkcore_leg_info", "The leg's bond, type and text form as labels; always 1.");
  for (const Json& leg : legs) {
    std::cout << "zkcore_leg_info{leg=\"" << leg.at("leg").get<std::int64_t>() << "\",bond=\""
              << leg.at("bond").get<std::int64_t>() << "\",type=\"" << label_value(leg.at("type").get<std::string>())
              << "\",text=\"" << label_value(leg.at("text").get<std::string>()) << "\"} 1\n";
  }
  print_per_leg(legs, "zkcore_leg_report_age_seconds",
                "Seconds since the node named by the label node last reported anything on the leg.", "node",
                per_node("age_seconds"));
  print_per_leg(legs, "zkcore_leg_adjusted_tx_rate",
                "The adjusted transmit rate the node named by the label node reported for the leg, in the unit of "
                "the leg's speeds (the aggregator's measures the down direction, the bonder's the up direction).",
                "node", per_node("adjusted_tx_rate"));
  print_per_leg(legs, "zkcore_leg_recent_speed",
                "Whether the node's adjusted rate was updated since the tunnel service last started on its side "
                "(1) or not (0); the speed verdict counts a shortfall only when both nodes' are.",
                "node", per_node("recent_speed"));
  print_per_leg(legs, "zkcore_leg_speed_ratio",
                "The measured over the configured speed in the direction named by the label direction, as the "
                "speed verdict compared it; absent when it compared nothing (bandwidth adaptation off, tunnel "
                "bypass).",
                "direction", compared({{"down", "down_ratio"}, {"up", "up_ratio"}}));
  print_per_leg(legs, "zkcore_leg_speed_cutoff",
                "The cut-off named by the label cutoff that the speed ratios were compared with: a ratio not above "
                "warn is a shortfall, one not above limit makes the speed bad.",
                "cutoff", compared({{"warn", "warn_cutoff"}, {"limit", "limit_cutoff"}}));
}

void metrics(const GlobalOptions& options) {
  auto host = open_host(options);
  platform::Session session(*host);
  const platform::Timestamp now = host->clock().now();
  Json legs = Json::array();
  for (const auto& leg : zkcore::leg::load_legs(session)) legs.push_back(leg_metrics(*leg, now));
  options.json ? print_json(legs) : print_exposition(legs);
}

}  // namespace

void add_metrics_command(CLI::App& app, const GlobalOptions& options) {
  CLI::App* sub = add_command(
      app, "metrics", "Write every leg's state as Prometheus text",
      "For a node_exporter textfile collector. Debian's prometheus-node-exporter reads the *.prom files of "
      "/var/lib/prometheus/node-exporter: write into a temporary file in that directory and rename it, so the "
      "collector never reads a half-written file (a rename is atomic within one file system only).\n\n"
      "The gauges: zkcore_leg_state{leg, bond, type, state}, 1 for the leg's overall state and 0 for the others; "
      "zkcore_leg_info{leg, bond, type, text}, always 1; by leg and node (bonder, aggregator) "
      "zkcore_leg_report_age_seconds, zkcore_leg_adjusted_tx_rate and zkcore_leg_recent_speed; by leg "
      "zkcore_leg_speed_ratio{direction} (down, up) and zkcore_leg_speed_cutoff{cutoff} (warn, limit), the values "
      "the speed verdict compared. A value that is unknown has no sample. With --json, a list of {leg, bond, "
      "type, text, overall_state, reports: {bonder, aggregator}, speed}.",
      "legctl metrics > /var/lib/prometheus/node-exporter/legs.prom.tmp && "
      "mv /var/lib/prometheus/node-exporter/legs.prom.tmp /var/lib/prometheus/node-exporter/legs.prom");
  sub->callback([&options] { metrics(options); });
}

}  // namespace legctl
