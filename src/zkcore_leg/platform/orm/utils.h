#pragma once
// Small helpers that record types use in their field tables and operations.

#include <optional>
#include <string>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class Session;

// A field validator for texts of decimal digits whose last digit is the Luhn
// check digit of the others (IMEIs, card numbers). Refuses anything else,
// naming the value.
std::optional<std::string> luhn_validator(const Value& value);

// A default function: a new empty text list for each record, so that no two
// records share one.
Value empty_list(Session& session);

// The value to store for a reported number: a subnormal number (too small to
// be held at full precision, and a source of slow arithmetic) becomes 0.0;
// no value stays no value; every other number is kept.
std::optional<double> handle_denormal(std::optional<double> value);

}  // namespace zkcore::platform
