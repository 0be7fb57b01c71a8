/*
 * Reads the members of a JSON object into the same Assignments that parse_assignments gives, so
 * assign_fields and validate serve both forms. A wrong body, an unknown name or a refused field
 * ends the reading with InputError; a value that fails with std::invalid_argument is noted under
 * its field and the loop goes on.
 */
#include "zkcore_leg/app/json_assignments.h"

#include <algorithm>
#include <stdexcept>

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/time_input.h"
#include "zkcore_leg/platform/orm/field_json.h"
#include "zkcore_leg/platform/orm/record_type.h"

namespace zkcore::app {
namespace {

zkcore::platform::Value value_of(const zkcore::platform::Field& field, const nlohmann::ordered_json& value,
                                 const zkcore::platform::Clock& clock) {
  // Only a string is read as a time here; a timestamp given as null or as a number goes to the
  // platform's reader like other values.
  if (field.kind == zkcore::platform::FieldKind::timestamp && value.is_string()) {
    return time_value(value.get<std::string>(), clock);
  }
  return zkcore::platform::value_of(field, value);
}

}  // namespace

Assignments json_assignments(const zkcore::platform::RecordType& type, const nlohmann::ordered_json& object,
                             const Refusal& refusal, const zkcore::platform::Clock& clock,
                             std::initializer_list<std::string_view> skip) {
  if (!object.is_object())
    throw InputError("the body must be a JSON object, not " + zkcore::platform::json_kind(object));
  Assignments out;
  for (const auto& [name, value] : object.items()) {
    // Tested before the lookup, so a skipped member need not be a field of the type.
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    const zkcore::platform::Field* field = type.find_field(name);
    if (!field) throw InputError("unknown field \"" + name + "\" of " + type.verbose_name);
    if (auto reason = refusal(*field)) throw InputError("field \"" + name + "\" cannot be set: " + *reason);
    try {
      out.values.push_back({field, value_of(*field, value, clock)});
    } catch (const std::invalid_argument& e) {
      out.unreadable.push_back({name, {e.what()}});
    }
  }
  return out;
}

}  // namespace zkcore::app
