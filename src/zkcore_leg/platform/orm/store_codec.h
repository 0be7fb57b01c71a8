#pragma once
// How a field's value is held in the store, both ways. Values of the record's
// members go in; what the store holds comes out, and back.

#include "zkcore_leg/platform/orm/field.h"
#include "zkcore_leg/platform/store/value.h"

namespace platform {

// The value to write for `field`: an empty text of an empty-is-null field as
// null, an IP address in its canonical form, no value of a JSON field that
// the store does not allow null for as JSON null. Throws ValidationError
// naming the field for a value the store cannot hold (a malformed IP address
// or JSON text, a non-finite number).
Value to_store(const Field& field, const Value& value);

// The member value for what the store returned for `field`.
Value from_store(const Field& field, Value stored);
// The same, in place: what most fields' values need is nothing at all.
void decode_in_place(const Field& field, Value& stored);

}  // namespace platform
