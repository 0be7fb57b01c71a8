#pragma once
// The values a caller gives for a record's fields, in either of the forms
// the front ends take: FIELD=VALUE texts (the command line's, read by the
// fields' kinds, see field_assignments.h) or the members of a JSON object
// (the service's, see json_assignments.h).
// They are read against a record type only when the type is known, so one
// value serves a create (the type named) and an update (the stored leg's
// type).

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "zkcore_leg/app/field_assignments.h"

namespace zkcore::app {

class FieldValues {
 public:
  // {"bond=1", "provider=1", "access_modes=4g,5g"}.
  static FieldValues texts(std::vector<std::string> assignments);
  // {"bond": 1, "provider": 1, "access_modes": ["4g", "5g"]}.
  static FieldValues json(nlohmann::ordered_json object);

  // The values as assignments to the fields of `type` (InputError for a
  // field that `refusal` refuses or that `type` lacks); `clock` reads "now".
  Assignments assignments(const zkcore::platform::RecordType& type, const Refusal& refusal,
                          const zkcore::platform::Clock& clock) const;

 private:
  explicit FieldValues(std::variant<std::vector<std::string>, nlohmann::ordered_json> values)
      : values_(std::move(values)) {}

  std::variant<std::vector<std::string>, nlohmann::ordered_json> values_;
};

}  // namespace zkcore::app
