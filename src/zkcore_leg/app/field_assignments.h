#pragma once
// FIELD=VALUE arguments: parsed into values by the kind of the named field of
// a record type's descriptor, and set on a record.
//
// A value is read by the field's kind:
//   texts, IP addresses       as given
//   booleans                  true/false, yes/no, on/off, 1/0 (any case)
//   integers, references      decimal digits with an optional "-" (a reference is the target's id)
//   numbers                   a decimal or exponent number
//   timestamps                ISO-8601 with its offset (see time_input.h), or "now" (the host clock)
//   JSON                      a JSON text
//   text lists                elements separated by "," ("4g,5g")
// An empty value is no value where the field allows one, else the empty
// text or list; a field that needs a value gets the record layer's
// "required" message. Choices are checked by whole-record validation alone:
// on the fields a user edits, not on those the system sets from what nodes
// report (a status report's state takes any text).
//
// Errors: a malformed argument (no "="), an unknown field, a field the
// command does not let the user set, or a field given twice is a InputError
// naming it. A value that cannot be read is kept as that field's message and
// reported by `validate` together with whole-record validation, so that one
// run names every bad field.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::app {

struct Assignment {
  const zkcore::platform::Field* field;
  zkcore::platform::Value value;
};

// Why the command does not let the user set `field`, or no value when it
// does ("it is not editable").
using Refusal = std::function<std::optional<std::string>(const zkcore::platform::Field&)>;

struct Assignments {
  // The values read, in the order given.
  std::vector<Assignment> values;
  // The messages of the values that could not be read, by field.
  zkcore::platform::FieldErrors unreadable;
};

// The assignments of `arguments` to fields of `type`.
Assignments parse_assignments(const zkcore::platform::RecordType& type, const std::vector<std::string>& arguments,
                              const Refusal& refusal, const zkcore::platform::Clock& clock);

// Sets each value read on `record`; a field that needs a value and was given
// none joins the unreadable ones.
void assign_fields(zkcore::platform::Record& record, Assignments& assignments);

// Whole-record validation (zkcore::platform::full_clean) of `record`: one
// ValidationError with the unreadable values' messages, then validation's
// messages for the other fields, when there are any. A record's own
// validation that fails on a reference left unset by an unreadable value
// (ObjectDoesNotExist) gives way to the unreadable values' messages.
void validate(zkcore::platform::Record& record, const Assignments& assignments);

}  // namespace zkcore::app
