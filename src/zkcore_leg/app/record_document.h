#pragma once
// Any record as legctl shows it: its id and every field of its type in
// declaration order, in their JSON form (references as ids, timestamps as
// ISO-8601
// texts; see zkcore_leg/platform/orm/field_json.h).

#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::app {

// {"id": ..., FIELD: VALUE...}
nlohmann::ordered_json record_fields(const zkcore::platform::Record& record);

}  // namespace zkcore::app
