#pragma once
// What a user may set on a leg, at its creation and at a change, as
// `legctl leg create` and `leg update` and the service's leg routes allow
// it: the editable fields, and the leg's owner (its bond), given once at
// creation.

#include <optional>
#include <string>

#include "zkcore_leg/app/field_assignments.h"
#include "zkcore_leg/platform/orm/record_type.h"

namespace zkcore::app {

// Refusals (see field_assignments.h) for a leg's creation and change.
std::optional<std::string> refused_at_creation(const zkcore::platform::Field& field);
std::optional<std::string> refused_at_update(const zkcore::platform::Field& field);

// Whole-record validation skips the fields the user may not edit; an owner
// reference must still be given at creation: adds the "required" message of
// each one missing from `assignments`.
void require_owner_references(const zkcore::platform::RecordType& type, Assignments& assignments);

}  // namespace zkcore::app
