/*
 * Keeps a caller's values in the form they came in and picks the matching reader once the record
 * type is known; both readers return Assignments, so the steps that follow need not know the form.
 */
#include "zkcore_leg/app/field_values.h"

#include "zkcore_leg/app/json_assignments.h"

namespace zkcore::app {

FieldValues FieldValues::texts(std::vector<std::string> assignments) { return FieldValues(std::move(assignments)); }

FieldValues FieldValues::json(nlohmann::ordered_json object) { return FieldValues(std::move(object)); }

Assignments FieldValues::assignments(const zkcore::platform::RecordType& type, const Refusal& refusal,
                                     const zkcore::platform::Clock& clock) const {
  if (const auto* texts = std::get_if<std::vector<std::string>>(&values_)) {
    return parse_assignments(type, *texts, refusal, clock);
  }
  // The variant has no third form, so std::get finds the object here.
  return json_assignments(type, std::get<nlohmann::ordered_json>(values_), refusal, clock);
}

}  // namespace zkcore::app
