#pragma once
// Whole-record validation: every field's checks, then the record's own
// `clean`, then uniqueness; every message is collected and one
// ValidationError carries them all, keyed by field.
//
// Per field, in order: an empty value (no value, "", an empty list) of a
// field that allows blank passes with no further check. Editable fields are
// checked for choices, null and blank. Every field that holds a value then
// runs its validators: the kind's own checks (integer range, finite number,
// IP address form, timestamp range, JSON text, UTF-8 text without NUL: what
// both stores keep, see store_codec.h), max length, minimum and maximum,
// array element length, the referenced record's existence, and the field's
// custom validators. Uniqueness (single fields and field pairs) is checked
// last, only for fields that passed, against the other stored records.
//
// full_clean asks the store everything the field and uniqueness checks need
// in one batch (read_batch.h: one round trip on PostgreSQL) before the
// record's `clean`, and reads the targets that `clean` reads
// (Record::targets_clean_reads) in the same batch; the messages are those,
// and in the order, that the checks one by one would give.

#include <string>

#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

// Throws ValidationError when the record is invalid. A partly read record
// first reads the fields it has not read (Record::load_deferred).
void full_clean(Record& record);

// The checks of one field for `raw`, adding messages under the field's name
// (a reference's target is looked up at once).
void clean_field(Session& session, const RecordType& owner, const Field& field, const Value& raw,
                 ValidationErrors& errors);

}  // namespace zkcore::platform
