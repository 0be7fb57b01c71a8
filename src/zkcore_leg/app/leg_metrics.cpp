#include "zkcore_leg/app/leg_metrics.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/report_times.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/leg/verdicts.h"
#include "zkcore_leg/platform/host/host.h"

namespace zkcore::app {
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
Json report_metrics(const LegStatus* report, zkcore::platform::Timestamp now) {
  if (!report) return nullptr;
  std::optional<zkcore::platform::Timestamp> last = last_reported(*report);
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

Json leg_metrics(const Leg& leg, zkcore::platform::Timestamp now) {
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

void print_family(std::string& out, const char* name, const char* help) {
  out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

// One family of gauges labelled by leg and `label`: for each leg, a sample
// for each (label value, value) that `samples` gives whose value is not null.
void print_per_leg(std::string& out, const Json& legs, const char* name, const char* help, const char* label,
                   const std::function<std::vector<std::pair<std::string, Json>>(const Json&)>& samples) {
  print_family(out, name, help);
  for (const Json& leg : legs) {
    for (const auto& [label_text, value] : samples(leg)) {
      if (value.is_null()) continue;
      out += fmt::format("{}{{leg=\"{}\",{}=\"{}\"}} {}\n", name, leg.at("leg").get<std::int64_t>(), label,
                         label_value(label_text), sample_value(value));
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
    const std::vector<std::pair<std::string, std::string>>& keys) {
  return [keys](const Json& leg) {
    std::vector<std::pair<std::string, Json>> out;
    const Json& speed = leg.at("speed");
    out.reserve(keys.size());
    for (const auto& [label_text, key] : keys) out.emplace_back(label_text, speed.is_null() ? Json() : speed.at(key));
    return out;
  };
}

}  // namespace

Json leg_states(zkcore::platform::Session& session) {
  const zkcore::platform::Timestamp now = session.host().clock().now();
  Json legs = Json::array();
  // Of each report only its live state and its times, all that the metrics show.
  const zkcore::leg::LegSelection selection{.live_state_only = true,
                                            .also_read = report_timestamp_fields(session.registry())};
  for (const auto& leg : zkcore::leg::load_legs(session, selection)) legs.push_back(leg_metrics(*leg, now));
  return legs;
}

std::string leg_state_exposition(const Json& legs) {
  std::string out;
  print_family(out, "zkcore_leg_state",
               "Whether the leg is in the overall state named by the label state (1) or not (0).");
  for (const Json& leg : legs) {
    std::string labels = "leg=\"" + std::to_string(leg.at("leg").get<std::int64_t>()) + "\",bond=\"" +
                         std::to_string(leg.at("bond").get<std::int64_t>()) + "\",type=\"" +
                         label_value(leg.at("type").get<std::string>()) + "\"";
    for (std::string_view state : kOverallStates) {
      out += "zkcore_leg_state{" + labels + ",state=\"" + std::string(state) + "\"} " +
             (leg.at("overall_state") == state ? "1" : "0") + "\n";
    }
  }
  print_family(out, "zkcore_leg_info", "The leg's bond, type and text form as labels; always 1.");
  for (const Json& leg : legs) {
    out += fmt::format("zkcore_leg_info{{leg=\"{}\",bond=\"{}\",type=\"{}\",text=\"{}\"}} 1\n",
                       leg.at("leg").get<std::int64_t>(), leg.at("bond").get<std::int64_t>(),
                       label_value(leg.at("type").get<std::string>()), label_value(leg.at("text").get<std::string>()));
  }
  print_per_leg(out, legs, "zkcore_leg_report_age_seconds",
                "Seconds since the node named by the label node last reported anything on the leg.", "node",
                per_node("age_seconds"));
  print_per_leg(out, legs, "zkcore_leg_adjusted_tx_rate",
                "The adjusted transmit rate the node named by the label node reported for the leg, in the unit of "
                "the leg's speeds (the aggregator's measures the down direction, the bonder's the up direction).",
                "node", per_node("adjusted_tx_rate"));
  print_per_leg(out, legs, "zkcore_leg_recent_speed",
                "Whether the node's adjusted rate was updated since the tunnel service last started on its side "
                "(1) or not (0); the speed verdict counts a shortfall only when both nodes' are.",
                "node", per_node("recent_speed"));
  print_per_leg(out, legs, "zkcore_leg_speed_ratio",
                "The measured over the configured speed in the direction named by the label direction, as the "
                "speed verdict compared it; absent when it compared nothing (bandwidth adaptation off, tunnel "
                "bypass).",
                "direction", compared({{"down", "down_ratio"}, {"up", "up_ratio"}}));
  print_per_leg(out, legs, "zkcore_leg_speed_cutoff",
                "The cut-off named by the label cutoff that the speed ratios were compared with: a ratio not above "
                "warn is a shortfall, one not above limit makes the speed bad.",
                "cutoff", compared({{"warn", "warn_cutoff"}, {"limit", "limit_cutoff"}}));
  return out;
}

}  // namespace zkcore::app
