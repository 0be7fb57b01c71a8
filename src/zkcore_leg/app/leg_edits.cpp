/*
 * Decides which fields of a leg a user may set, going only by whether a field is editable and
 * whether it is a reference. The two refusals differ on owner references alone.
 * require_owner_references works on the parsed assignments and must run before validate, which
 * reports what it adds.
 */
#include "zkcore_leg/app/leg_edits.h"

#include <algorithm>

#include "zkcore_leg/platform/orm/messages.h"

namespace zkcore::app {
namespace {

// A reference the user does not edit: the leg's owner (its bond), given once,
// at creation.
bool is_owner_reference(const zkcore::platform::Field& field) {
  // Any reference that is not editable counts as an owner: such a field added to a leg type can be
  // set at creation and, unless it allows null, is required there.
  return !field.options.editable && field.kind == zkcore::platform::FieldKind::reference;
}

}  // namespace

std::optional<std::string> refused_at_creation(const zkcore::platform::Field& field) {
  if (field.options.editable || is_owner_reference(field)) return std::nullopt;
  return "it is not editable (the system sets it)";
}

std::optional<std::string> refused_at_update(const zkcore::platform::Field& field) {
  if (field.options.editable) return std::nullopt;
  if (is_owner_reference(field)) return "it is given when the leg is created and cannot be changed";
  return "it is not editable (the system sets it)";
}

void require_owner_references(const zkcore::platform::RecordType& type, Assignments& assignments) {
  for (const zkcore::platform::Field* field : type.all_fields()) {
    // A value that could not be read still counts as given, so "bond=abc" keeps its own message
    // and gets no "required" besides. Unreadable entries are matched by name, as they hold no
    // descriptor.
    bool given = std::any_of(assignments.values.begin(), assignments.values.end(),
                             [field](const Assignment& assignment) { return assignment.field == field; }) ||
                 std::any_of(assignments.unreadable.begin(), assignments.unreadable.end(),
                             [field](const auto& entry) { return entry.first == field->name; });
    if (is_owner_reference(*field) && !field->options.null && !given) {
      assignments.unreadable.push_back({field->name, {zkcore::platform::messages::required()}});
    }
  }
}

}  // namespace zkcore::app
