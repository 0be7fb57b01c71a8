#pragma once
// The fields a command sets by FIELD=VALUE, for its --help: each with its
// kind, its limits and its default, so that `legctl leg create
// mobilebroadbandleg --help` says what the type takes.

#include <string>

#include "zkcore_leg/app/field_assignments.h"
#include "zkcore_leg/platform/orm/record_type.h"

namespace zkcore::cli {

// "Fields of NAME:" and a table of the fields `refusal` lets be set.
std::string field_help(const zkcore::platform::RecordType& type, const std::string& name, const app::Refusal& refusal);

// The help of the leg type named `type_text` for leg create (the fields it
// takes), or "" for a name that is not a leg type.
std::string leg_type_help(const std::string& type_text);

// The fields a node's report sets, for status report: those of every
// report, then those that only the reports of one leg type have.
std::string report_fields_help();

}  // namespace zkcore::cli
