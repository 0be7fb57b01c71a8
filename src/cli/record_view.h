#pragma once
// Any record as legctl shows it: its id and every field of its type in
// declaration order, in their JSON form (references as ids, timestamps as
// ISO-8601 texts; see zkcore_leg/platform/orm/field_json.h), and a JSON object as lines
// of names and values.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "zkcore_leg/platform/orm/record.h"

namespace legctl {

// {"id": ..., FIELD: VALUE...}
nlohmann::ordered_json record_fields(const zkcore::platform::Record& record);

// One line per member of `object` but those in `skip`: two spaces, the name,
// and the value (see cell_text), in aligned columns.
void print_members(std::ostream& out, const nlohmann::ordered_json& object,
                   std::initializer_list<std::string_view> skip = {});

}  // namespace legctl
