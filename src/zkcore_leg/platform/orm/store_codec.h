#pragma once
// How a field's value is held in the store, both ways. Values of the record's
// members go in; what the store holds comes out, and back.

#include "zkcore_leg/platform/orm/field.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

// The instants a timestamp field holds, the same on both stores: years 1 to
// 9999. PostgreSQL has no year 0, and the text form (ISO-8601, as SQLite
// keeps it and fixtures give it) has four-digit years.
inline constexpr Timestamp kEarliestTimestamp{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};
inline constexpr Timestamp kLatestTimestamp{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1} -
                                            std::chrono::microseconds{1}};
inline bool in_timestamp_range(Timestamp t) { return kEarliestTimestamp <= t && t <= kLatestTimestamp; }

// The value to write for `field`: an empty text of an empty-is-null field as
// null, an IP address in its canonical form, no value of a JSON field that
// the store does not allow null for as JSON null. Throws ValidationError
// naming the field for a value that either store cannot hold, so that both
// refuse the same values: a text that is not valid UTF-8 or holds a NUL
// character, a timestamp outside the years 1 to 9999, a malformed IP
// address, a JSON text that is malformed or nested deeper than
// kMaxJsonDepth (see json_text.h), a non-finite number.
Value to_store(const Field& field, const Value& value);

// The member value for what the store returned for `field`.
Value from_store(const Field& field, Value stored);
// The same, in place: what most fields' values need is nothing at all.
void decode_in_place(const Field& field, Value& stored);

}  // namespace zkcore::platform
