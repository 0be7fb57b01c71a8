#pragma once
// Fixtures: records as JSON documents, in the well-known form
//   [{"model": "app_label.modelname", "pk": 1, "fields": {"name": "x", "bond": 3, ...}}]
// "pk" may be left out (or null): the store then assigns the id. A subtype
// record's entry holds the fields of its whole chain (its parents' and its
// own) and stands for all of its rows. Fields left out keep their defaults.
// References are ids; timestamps are ISO-8601 texts in UTC; JSON fields hold
// JSON values; text arrays hold lists of texts; null is no value.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/session.h"

namespace platform {

// A fixture that cannot be loaded. Nothing of any file was stored.
//
// `where()` names the place: the file, and for a record its index (from 0),
// model and id ("examples/x.json: record 3 (samples.Sample pk 7)").
// `reason()` is what is wrong there, by field where it concerns fields. Each
// of `messages()` is a whole sentence: the place, then the field (when the
// reason concerns one) and the reason ("examples/x.json: record 3
// (samples.Sample pk 7): count: Ensure this value is less than or equal to
// 100."); `fields()` are the reason's field messages, for callers that render
// them by field. `what()` is the messages joined by "; ".
class FixtureError : public ValidationError {
 public:
  FixtureError(std::string where, ValidationError reason);

  const std::string& where() const { return where_; }
  const ValidationError& reason() const { return reason_; }
  const char* what() const noexcept override { return summary_.c_str(); }

 private:
  std::string where_;
  ValidationError reason_;
  std::string summary_;
};

struct LoadReport {
  std::size_t files = 0;
  std::size_t records = 0;
};

// Loads every record of every file in one transaction (a savepoint of the
// caller's, when one is open): each record is stored, then (once all are
// stored, so records may refer to later ones) each is validated as a whole.
// Foreign-key checks are deferred to the end of the transaction for that.
// Records are stored as they are: no save logic of their types runs, no
// signal is sent. A file that cannot be read or is not a fixture document, a
// record of an unknown model or field, a value of the wrong JSON kind, a
// record failing validation or refused by the store (a duplicate): any of
// these rolls everything back and is raised as a FixtureError. Other store
// failures (a lost connection) are raised as they are.
LoadReport load_fixtures(Session& session, const std::vector<std::string>& files);

// The records of the given types ("app_label.Name", case-insensitive), or of
// every registered type when `labels` is empty, as a fixture document that
// load_fixtures reads back: types in creation order, records by id, each
// record once as its most specific type. An unknown label is a LookupError.
nlohmann::ordered_json dump_fixtures(Session& session, const std::vector<std::string>& labels);

}  // namespace platform
