#pragma once
// Storing and deleting one record, across the tables of its type's chain.
// These are the base operations: Record::save stores through save_record
// unless the record's type has save logic of its own, and a fixture's
// records are written through it as they are.

#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

// Inserts the record when it has no id (and sets the id), else updates every
// table of its chain, inserting rows that are missing unless force_update is
// set (then StoreError). A record spanning several tables is written in one
// transaction (the caller's, when open). Does not validate: run full_clean
// first. Throws IntegrityError, ValidationError for a value the store cannot
// hold (a malformed IP address, a non-finite number), or StoreError.
void save_record(Record& record, const SaveOptions& options = {});

// Deletes the record (all tables of its chain) and, through the store's
// cascades, what depends on it. A record still referred to through a
// protecting reference is not deleted: ProtectedError names the referrer.
// Returns whether a row was deleted. The instance keeps its id.
bool delete_record(Record& record);

}  // namespace zkcore::platform
