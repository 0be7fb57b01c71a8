/*
 * Finds timestamp fields through a record's type description instead of fixed members, so it works
 * for any report type.
 */
#include "cli/report_times.h"

#include <algorithm>
#include <string>

namespace legctl {

const platform::Field* timestamp_of_value(const platform::RecordType& type, std::string_view name) {
  const platform::Field* field = type.find_field(std::string(name) + "_updated");
  return field && field->kind == platform::FieldKind::timestamp ? field : nullptr;
}

std::optional<platform::Timestamp> last_reported(const platform::Record& report) {
  std::optional<platform::Timestamp> latest;
  for (const platform::Field* field : report.type().all_fields()) {
    if (field->kind != platform::FieldKind::timestamp) continue;
    platform::Value value = field->get(report);
    if (platform::is_null(value)) continue;
    // The minimum stands in while nothing was found, so the first timestamp set wins; if none is
    // set, `latest` stays empty.
    latest = std::max(latest.value_or(platform::Timestamp::min()), platform::as_timestamp(value));
  }
  return latest;
}

}  // namespace legctl
