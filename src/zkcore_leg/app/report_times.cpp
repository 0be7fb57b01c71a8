/*
 * Finds a report's timestamps from its type description: fields are picked by their declared kind,
 * and the lookup for a single value also goes by name. Nothing is cached, so each call walks the
 * fields again.
 */
#include "zkcore_leg/app/report_times.h"

#include <algorithm>
#include <string>

#include "zkcore_leg/leg/status.h"

namespace zkcore::app {

const zkcore::platform::Field* timestamp_of_value(const zkcore::platform::RecordType& type, std::string_view name) {
  const zkcore::platform::Field* field = type.find_field(std::string(name) + "_updated");
  // A field with the right name but another kind also gives nullptr, so callers can read the
  // result as a timestamp.
  return field && field->kind == zkcore::platform::FieldKind::timestamp ? field : nullptr;
}

std::optional<zkcore::platform::Timestamp> last_reported(const zkcore::platform::Record& report) {
  std::optional<zkcore::platform::Timestamp> latest;
  for (const zkcore::platform::Field* field : report.type().all_fields()) {
    if (field->kind != zkcore::platform::FieldKind::timestamp) continue;
    zkcore::platform::Value value = field->get(report);
    if (zkcore::platform::is_null(value)) continue;
    // The minimum stands in until a first timestamp is found; unset fields were skipped above, so
    // a report without timestamps returns no value.
    latest = std::max(latest.value_or(zkcore::platform::Timestamp::min()), zkcore::platform::as_timestamp(value));
  }
  return latest;
}

std::vector<std::string> report_timestamp_fields(const zkcore::platform::Registry& registry) {
  std::vector<std::string> names;
  for (const zkcore::platform::RecordType* type : registry.types()) {
    if (!type->is_a(zkcore::leg::LegStatus::record_type())) continue;
    // Only the type's own fields are listed here, so a subtype does not repeat the names its base
    // declares.
    for (const zkcore::platform::Field& field : type->fields) {
      if (field.kind == zkcore::platform::FieldKind::timestamp) names.push_back(field.name);
    }
  }
  return names;
}

}  // namespace zkcore::app
