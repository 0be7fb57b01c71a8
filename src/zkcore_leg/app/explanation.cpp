/*
 * Builds the JSON document that explains a leg's overall and speed state. explain_leg reads the
 * clock once and passes that time down, so that all ages in one document are measured from the
 * same moment. The states and rules come from the verdict functions, while the settings and report
 * values are read through the record types' field descriptions, by name. The result is an
 * ordered_json, so keys appear in the order they are inserted here.
 */
#include "zkcore_leg/app/explanation.h"

#include "zkcore_leg/app/durations.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/report_times.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/leg/verdicts.h"
#include "zkcore_leg/platform/orm/field_json.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// The report fields the overall and speed rules read.
constexpr const char* kRuleInputs[] = {"state", "flapping", "up_state", "adjusted_tx_rate"};
// Each name must be a field of the leg's record type: speed_document dereferences what find_field
// returns without a check.
constexpr const char* kSpeedSettings[] = {"bandwidth_adaptation", "bandwidth_adaptation_warn",
                                          "bandwidth_adaptation_limit", "down_speed", "up_speed"};

// Works from the formatted text, so the age belongs to the time printed beside it. floor rounds
// towards minus infinity: 2.7 seconds ago gives 2, and a time 0.5 seconds ahead of the clock gives
// -1.
Json age_seconds(const Json& at, zkcore::platform::Timestamp now) {
  if (at.is_null()) return nullptr;
  auto age = now - zkcore::platform::parse_timestamp(at.get<std::string>());
  return std::chrono::floor<std::chrono::seconds>(age).count();
}

Json timestamp_or_null(const zkcore::platform::Value& value) {
  return zkcore::platform::is_null(value)
             ? Json(nullptr)
             : Json(zkcore::platform::format_timestamp(zkcore::platform::as_timestamp(value)));
}

Json reported_value(const LegStatus& report, const char* name, zkcore::platform::Timestamp now) {
  const zkcore::platform::RecordType& type = report.type();
  const zkcore::platform::Field& field = *type.find_field(name);
  // Not every value has a timestamp field of its own; without one, both "updated" and
  // "age_seconds" are null.
  const zkcore::platform::Field* timestamp = timestamp_of_value(type, name);
  Json updated = timestamp ? timestamp_or_null(timestamp->get(report)) : Json(nullptr);
  return {{"value", zkcore::platform::json_of(report, field)},
          {"updated", updated},
          {"age_seconds", age_seconds(updated, now)}};
}

Json report_inputs(const LegStatus* report, zkcore::platform::Timestamp now) {
  // A node without a report yields null in place of the object, which also guards the dereferences
  // below.
  if (!report) return nullptr;
  auto last = last_reported(*report);
  Json last_json = last ? Json(zkcore::platform::format_timestamp(*last)) : Json(nullptr);
  Json values = Json::object();
  for (const char* name : kRuleInputs) values[name] = reported_value(*report, name, now);
  return {{"reporter", report->reporter.id() ? Json(*report->reporter.id()) : Json(nullptr)},
          {"node", report->reporter.get(report->session()).subclass().str()},
          {"last_reported", last_json},
          {"age_seconds", age_seconds(last_json, now)},
          {"recent_speed", report->recent_speed()},
          {"values", values}};
}

Json speed_document(const Leg& leg) {
  zkcore::leg::Verdict speed = zkcore::leg::explain_speed_state(leg);
  Json settings = Json::object();
  for (const char* name : kSpeedSettings) {
    const zkcore::platform::Field& field = *leg.type().find_field(name);
    settings[name] = zkcore::platform::json_of(leg, field);
  }
  Json out = {{"state", speed.state}, {"rule", speed.rule}, {"settings", settings}};
  // The ratios and cutoffs are present only when the verdict carries them, so a reader of the
  // document must expect these four keys to be absent.
  if (speed.speed) {
    out["down_ratio"] = speed.speed->down_ratio;
    out["up_ratio"] = speed.speed->up_ratio;
    out["warn_cutoff"] = speed.speed->warn_cutoff;
    out["limit_cutoff"] = speed.speed->limit_cutoff;
  }
  return out;
}

}  // namespace

Json explain_leg(const Leg& leg, const zkcore::platform::Clock& clock) {
  zkcore::platform::Timestamp now = clock.now();
  zkcore::leg::Verdict overall = zkcore::leg::explain_overall_state(leg);
  std::optional<std::string> type = type_text_of(leg);
  return {
      {"leg", *leg.id},
      {"text", leg.str()},
      {"type", type ? Json(*type) : Json(nullptr)},
      {"now", zkcore::platform::format_timestamp(now)},
      {"overall_state", {{"state", overall.state}, {"rule", overall.rule}}},
      {"speed_state", speed_document(leg)},
      {"reports",
       {{"aggregator", report_inputs(leg.aggregator_status(), now)},
        {"bonder", report_inputs(leg.bonder_status(), now)}}},
  };
}

}  // namespace zkcore::app
