#pragma once
// Decodes a PostgreSQL result (text format) into a ResultSet, choosing each
// column's Value alternative by its type: bool; int2, int4, int8 and oid as
// integers; float4 and float8 as floats (NaN and infinities included);
// numeric as an integer when it has no fractional part, else a float;
// timestamp and timestamptz as Timestamps; text[] and varchar[] as
// TextArrays; every other type (text, varchar, inet, jsonb...) as its text.

#include <libpq-fe.h>

#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform::postgres {

// Throws StoreError, naming the column but not its value, for a value that
// does not fit its alternative (an infinite timestamp, a numeric beyond the
// 64-bit range, an array holding NULL).
ResultSet read_result_set(const PGresult* result);

// Row `row` of `result`, decoded as read_result_set decodes it.
Row read_row(const PGresult* result, int row);
// The same into `out`, emptied first, so that rows read one after the other
// into one Row reuse its storage.
void read_row_into(const PGresult* result, int row, Row& out);

}  // namespace zkcore::platform::postgres
