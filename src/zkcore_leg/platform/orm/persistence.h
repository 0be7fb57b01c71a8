#pragma once
// Storing and deleting one record, across the tables of its type's chain.
// These are the base operations; record types with save or delete logic of
// their own build on them.

#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

struct SaveOptions {
  // Insert even when the record has an id (a fixture's record).
  bool force_insert = false;
  // Update only: a record whose row is gone is an error, not re-inserted.
  bool force_update = false;
};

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
