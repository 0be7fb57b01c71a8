/*
 * Loads the session's legs into a JSON array and renders that array as Prometheus text. The
 * rendering takes only the JSON, so the keys written by leg_states are the contract between the
 * two steps: `at` throws on a missing one.
 */
#include "cli/leg_metrics.h"

#include <array>
#include <string_view>

#include "cli/leg_view.h"
#include "zkcore_leg/leg/leg_loader.h"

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
    // Going character by character keeps an added backslash from being escaped again: a"b becomes
    // a\"b.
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

}  // namespace

Json leg_states(platform::Session& session) {
  Json legs = Json::array();
  for (const auto& leg : zkcore::leg::load_legs(session)) {
    // type_text_of may give nothing; the empty text keeps "type" a string, as the exposition's
    // get<std::string>() needs.
    legs.push_back({{"leg", *leg->id},
                    {"bond", *leg->bond.id()},
                    {"type", type_text_of(*leg).value_or("")},
                    {"overall_state", leg->overall_state()}});
  }
  return legs;
}

std::string leg_state_exposition(const Json& legs) {
  std::string out =
      "# HELP zkcore_leg_state Whether the leg is in the overall state named by the label state (1) or not (0).\n"
      "# TYPE zkcore_leg_state gauge\n";
  for (const Json& leg : legs) {
    std::string labels = "leg=\"" + std::to_string(leg.at("leg").get<std::int64_t>()) + "\",bond=\"" +
                         std::to_string(leg.at("bond").get<std::int64_t>()) + "\",type=\"" +
                         label_value(leg.at("type").get<std::string>()) + "\"";
    for (std::string_view state : kOverallStates) {
      // A leg in state "down" gets 1 on its state="down" line and 0 on the other five; a state
      // absent from kOverallStates would give 0 on all six.
      out += "zkcore_leg_state{" + labels + ",state=\"" + std::string(state) + "\"} " +
             (leg.at("overall_state") == state ? "1" : "0") + "\n";
    }
  }
  return out;
}

}  // namespace legctl
