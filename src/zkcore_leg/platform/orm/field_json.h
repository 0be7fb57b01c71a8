#pragma once
// A field's value as JSON and back, by the field's kind: texts and IP
// addresses as strings, booleans, integers (references as ids), numbers,
// timestamps as ISO-8601 texts in UTC, JSON fields as the JSON value itself,
// text arrays as lists of strings, and no value as null. Fixtures and
// configuration documents use this form.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "zkcore_leg/platform/orm/field.h"

namespace platform {

// "a JSON string", "a JSON object"...: the kind of a JSON value, for messages.
std::string json_kind(const nlohmann::ordered_json& value);

// A JSON integer (or a float without fraction) as a 64-bit integer; throws
// std::invalid_argument for anything else or a number out of range.
std::int64_t integer_of(const nlohmann::ordered_json& value);

// The member Value for `json`; throws std::invalid_argument naming what was
// expected when the JSON value is of another kind.
Value value_of(const Field& field, const nlohmann::ordered_json& json);

// The JSON form of a member Value of `field`.
nlohmann::ordered_json json_of(const Field& field, const Value& value);

}  // namespace platform
