#pragma once
// When a node reported what a status record holds. The values of a report
// come with timestamps the node sets with them (`state` with
// `state_updated`, `tx_rate` and `rx_rate` with `rates_updated`, ...); these
// read them back, to show how old a report, or one of its values, is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/registry.h"

namespace zkcore::app {

// The timestamp stored with the value `name`: the field "NAME_updated" of the
// report's type, or nullptr when the type has none.
const zkcore::platform::Field* timestamp_of_value(const zkcore::platform::RecordType& type, std::string_view name);

// The latest of the report's timestamps: when the node last reported anything
// in it; no value when none is set.
std::optional<zkcore::platform::Timestamp> last_reported(const zkcore::platform::Record& report);

// The names of the timestamp fields of every status record type in
// `registry`: what last_reported reads of a report, for a bulk load that
// reads of each report only what it shows.
std::vector<std::string> report_timestamp_fields(const zkcore::platform::Registry& registry);

}  // namespace zkcore::app
