#include "zkcore_leg/app/status_report.h"

#include <optional>

#include "zkcore_leg/app/field_assignments.h"
#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::app {
namespace {

using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// Locks the leg's row, as a save and a delete of the leg lock it first, so
// that the leg cannot go while its report is stored (a report's reference to
// a deleted leg would be refused by the store). A leg deleted since the
// caller loaded it is not found.
void lock_leg(zkcore::platform::Session& session, const Leg& leg) {
  if (!Leg::objects(session).select_for_update().filter("pk", *leg.id).first()) {
    throw Leg::DoesNotExist("no leg has id " + std::to_string(*leg.id));
  }
}

// The node's stored report about the leg, or a new one of the leg's status
// type.
std::unique_ptr<zkcore::platform::Record> report_to_change(zkcore::platform::Session& session, const Leg& leg,
                                                           std::int64_t node) {
  std::unique_ptr<LegStatus> stored =
      LegStatus::objects(session).select_subclasses().filter("leg", *leg.id).filter("reporter", node).first();
  if (stored) return stored;
  std::unique_ptr<zkcore::platform::Record> report = zkcore::platform::create_record(session, leg.status_class());
  auto& status = static_cast<LegStatus&>(*report);
  status.leg.set_id(leg.id);
  status.reporter.set_id(node);
  return report;
}

}  // namespace

std::optional<std::string> refused_in_report(const zkcore::platform::Field& field) {
  if (field.name == "leg") return "it is given as LEG";
  if (field.name == "reporter") return "it is given as REPORTER";
  return std::nullopt;
}

std::unique_ptr<LegStatus> store_report(zkcore::platform::Session& session, const Leg& leg, std::int64_t node,
                                        const std::vector<std::string>& arguments,
                                        const zkcore::platform::Clock& clock) {
  return session.atomic([&] {
    lock_leg(session, leg);
    std::unique_ptr<zkcore::platform::Record> record = report_to_change(session, leg, node);
    auto assignments = parse_assignments(record->type(), arguments, refused_in_report, clock);
    assign_fields(*record, assignments);
    validate(*record, assignments);
    record->save();
    zkcore::leg::record_changes(session, {*leg.id});
    return zkcore::platform::record_cast<LegStatus>(std::move(record));
  });
}

}  // namespace zkcore::app
