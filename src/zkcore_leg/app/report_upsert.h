#pragma once
// Writing many status records of one reporter at once: per table of the
// status chain, one INSERT ... ON CONFLICT DO UPDATE for the whole batch (a
// few more when a batch holds more values than a statement may bind), on
// both stores. The report of a (reporter, leg) that is stored already is
// updated in place, keeping its id; a new one is inserted.
//
// The records must be validated already (full_clean) and belong to the
// same session, with an open transaction; a record with an id is one read
// from the store with its subtype, whose rows exist. Each record's id is set to the
// stored row's. Throws IntegrityError, ValidationError for a value no store
// can hold (to_store), or StoreError.

#include <vector>

#include "zkcore_leg/leg/status.h"

namespace zkcore::app {

void upsert_reports(zkcore::platform::Session& session, const std::vector<zkcore::leg::LegStatus*>& reports);

}  // namespace zkcore::app
