#pragma once
// Storing one node's report about a leg from FIELD=VALUE arguments: the
// node's stored report, or a new one of the leg's status type, with the
// values set, validated as a whole and stored. This is how node reports enter
// from scripts and tests (legctl status report).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::app {

// Why a report's field is not set by FIELD=VALUE: the leg and the reporter
// are given as LEG and REPORTER (see field_assignments.h).
std::optional<std::string> refused_in_report(const zkcore::platform::Field& field);

// Runs in a transaction of its own, or as a savepoint of the caller's, which
// then holds the leg's row lock until it ends. Throws the leg's DoesNotExist when the leg is gone (deleted since
// the caller loaded it), InputError for an argument that names no field it
// may set, and ValidationError naming every bad value.
std::unique_ptr<zkcore::leg::LegStatus> store_report(zkcore::platform::Session& session, const zkcore::leg::Leg& leg,
                                                     std::int64_t node, const std::vector<std::string>& arguments,
                                                     const zkcore::platform::Clock& clock);

}  // namespace zkcore::app
