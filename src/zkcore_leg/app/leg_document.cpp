/*
 * Builds the JSON forms of a leg: the full document, the list row and the summary of one node's
 * report. leg_document starts from the record's fields and adds what the leg works out about
 * itself, with report_summary called once for each of the two nodes. Json is nlohmann's
 * ordered_json, which keeps members in the order of insertion, so moving a line here changes the
 * output.
 */
#include "zkcore_leg/app/leg_document.h"

#include "zkcore_leg/app/record_document.h"
#include "zkcore_leg/app/report_times.h"
#include "zkcore_leg/app/secrets.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// Gives null for a missing value, so the member's key is present either way.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json timestamp_or_null(const std::optional<zkcore::platform::Timestamp>& at) {
  return at ? Json(zkcore::platform::format_timestamp(*at)) : Json(nullptr);
}

}  // namespace

std::optional<std::string> type_text_of(const Leg& leg) {
  // Types are compared by the address of their descriptor: a leg whose class is the base Leg type
  // has no subtype record.
  if (&leg.leg_class() == &Leg::record_type()) return std::nullopt;
  return leg.get_type_str();
}

Json report_summary(const LegStatus* report) {
  if (!report) return nullptr;
  // nlohmann makes an object of this list because each element is a pair that starts with a
  // string. The node's text is read through the report's own session.
  return {
      {"reporter", or_null(report->reporter.id())},
      {"node", report->reporter.get(report->session()).subclass().str()},
      {"state", report->state},
      {"flapping", report->flapping},
      {"in_bond", or_null(report->in_bond)},
      {"up_state", or_null(report->up_state)},
      {"tx_rate", report->tx_rate},
      {"rx_rate", report->rx_rate},
      {"adjusted_tx_rate", or_null(report->adjusted_tx_rate)},
      {"recent_speed", report->recent_speed()},
      {"security_info", report->security_info()},
      {"last_reported", timestamp_or_null(last_reported(*report))},
  };
}

Json leg_document(const Leg& leg, bool show_secrets) {
  // Masking runs before the members below are added, so it covers the record's fields alone; a
  // member added later does not pass through mask_secrets.
  Json document = show_secrets ? record_fields(leg) : mask_secrets(record_fields(leg));
  document["text"] = leg.str();
  document["type"] = or_null(type_text_of(leg));
  document["is_enabled"] = leg.is_enabled();
  document["is_up"] = or_null(leg.is_up());
  document["in_bond"] = or_null(leg.in_bond());
  document["overall_state"] = leg.overall_state();
  document["speed_state"] = leg.speed_state();
  document["encryption_state"] = or_null(leg.encryption_state());
  document["is_tunnel_bypassing"] = leg.is_tunnel_bypassing();
  document["allow_local_web_server_access"] = leg.allow_local_web_server_access();
  document["bonder_status"] = report_summary(leg.bonder_status());
  document["aggregator_status"] = report_summary(leg.aggregator_status());
  return document;
}

Json leg_row(const Leg& leg) {
  return {
      {"id", or_null(leg.id)},      {"type", or_null(type_text_of(leg))},      {"bond", or_null(leg.bond.id())},
      {"link_mode", leg.link_mode}, {"tunnel_port", or_null(leg.tunnel_port)}, {"overall_state", leg.overall_state()},
      {"text", leg.str()},
  };
}

}  // namespace zkcore::app
