#pragma once
// A field's value as JSON and back, by the field's kind: texts and IP
// addresses as strings, booleans, integers (references as ids), numbers,
// timestamps as ISO-8601 texts in UTC, JSON fields as the JSON value itself,
// text arrays as lists of strings, and no value as null. Fixtures and
// configuration documents use this form.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/field.h"

namespace zkcore::platform {

// "a JSON string", "a JSON object"...: the kind of a JSON value, for messages.
std::string json_kind(const nlohmann::ordered_json& value);

// A JSON integer (or a float without fraction) as a 64-bit integer; throws
// std::invalid_argument for anything else or a number out of range.
std::int64_t integer_of(const nlohmann::ordered_json& value);

// The member Value for the JSON `value`; throws std::invalid_argument naming
// what was expected when the JSON value is of another kind.
Value value_of(const Field& field, const nlohmann::ordered_json& value);

// The JSON form of a member Value of `field`. A value that JSON cannot carry
// as it is, which only a damaged store holds (validation refuses it), comes
// back repaired: a text that is not valid UTF-8 with U+FFFD for each bad
// byte; a JSON document that parse_json refuses (not valid UTF-8, malformed,
// nested too deeply) as its text, a JSON string, repaired likewise. When
// `damage` is given, it is then set to what was wrong, and left alone
// otherwise.
nlohmann::ordered_json json_of(const Field& field, const Value& value, std::string* damage = nullptr);

// json_of for the value of `field` in `record`, naming the record when the
// value is damaged: "zkcore.LegStatus pk 3: note: the stored text is not
// valid UTF-8; each bad byte is given as U+FFFD" is added to `damaged` when
// given, else logged as a warning (logger "platform.orm") by the host of the
// record's session. A field that the record did not read (QuerySet::only)
// is a std::logic_error: its default is not what is stored.
nlohmann::ordered_json json_of(const Record& record, const Field& field, std::vector<std::string>* damaged = nullptr);

}  // namespace zkcore::platform
