/*
 * Stores one node's report about a leg, changing the existing report or creating one. The record
 * is found or made first because its type decides how the arguments are parsed; then the values
 * are assigned, validated and saved. An exception before the save leaves the store unwritten by
 * this function.
 */
#include "cli/status_report.h"

#include <optional>

#include "cli/field_assignments.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"

namespace legctl {
namespace {

using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// Returns the reason a field may not be assigned, or none. These two fields identify the report,
// so an argument must not redirect it to another leg or node.
std::optional<std::string> refused_in_report(const platform::Field& field) {
  if (field.name == "leg") return "it is given as LEG";
  if (field.name == "reporter") return "it is given as REPORTER";
  return std::nullopt;
}

// The node's stored report about the leg, or a new one of the leg's status
// type.
std::unique_ptr<platform::Record> report_to_change(platform::Session& session, const Leg& leg, std::int64_t node) {
  std::unique_ptr<LegStatus> stored =
      LegStatus::objects(session).select_subclasses().filter("leg", *leg.id).filter("reporter", node).first();
  if (stored) return stored;
  std::unique_ptr<platform::Record> report = platform::create_record(session, leg.status_class());
  // The cast relies on status_class() naming a type derived from LegStatus.
  auto& status = static_cast<LegStatus&>(*report);
  status.leg.set_id(leg.id);
  status.reporter.set_id(node);
  return report;
}

}  // namespace

std::unique_ptr<LegStatus> store_report(platform::Session& session, const Leg& leg, std::int64_t node,
                                        const std::vector<std::string>& arguments, const platform::Clock& clock) {
  std::unique_ptr<platform::Record> record = report_to_change(session, leg, node);
  auto assignments = parse_assignments(record->type(), arguments, refused_in_report, clock);
  assign_fields(*record, assignments);
  validate(*record, assignments);
  platform::save_record(*record);
  // Ownership passes from the Record pointer to the LegStatus one without a copy.
  return std::unique_ptr<LegStatus>(static_cast<LegStatus*>(record.release()));
}

}  // namespace legctl
