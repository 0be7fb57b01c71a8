#pragma once
// The members of a JSON object as assignments to the fields of a record
// type (see field_assignments.h): the service's form of FIELD=VALUE.
// Each value is read by the field's kind as fixtures read it
// (zkcore_leg/platform/orm/field_json.h), but for a time, which is a text of
// the forms FIELD=VALUE takes (time_input.h: an ISO-8601 instant with its UTC
// offset, or "now" by `clock`): a time without an offset is refused, never
// taken as UTC.
//
// An unknown field, or one `refusal` refuses, is a InputError naming it; a
// value of the wrong kind is kept as that field's message, for `validate`.
// Members named in `skip` are left out.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "zkcore_leg/app/field_assignments.h"
#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::app {

Assignments json_assignments(const zkcore::platform::RecordType& type, const nlohmann::ordered_json& object,
                             const Refusal& refusal, const zkcore::platform::Clock& clock,
                             std::initializer_list<std::string_view> skip = {});

}  // namespace zkcore::app
