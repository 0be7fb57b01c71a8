#pragma once
// Fixtures: records as JSON documents, in the well-known form
//   [{"model": "app_label.modelname", "pk": 1, "fields": {"name": "x", "bond": 3, ...}}]
// "pk" may be left out (or null): the store then assigns the id. A record
// whose pk is stored already replaces the stored one, so that a fixture
// loaded again leaves the store as loading it once does. A subtype record's
// entry holds the fields of its whole chain (its parents' and its own) and
// stands for all of its rows. Fields left out take their defaults, also over
// the values of a record they replace.
// References are ids; timestamps are ISO-8601 texts in UTC; JSON fields hold
// JSON values, nested at most kMaxJsonDepth levels (json_text.h); text
// arrays hold lists of texts; null is no value.

#include <cstddef>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::platform {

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
// signal is sent. A file that cannot be read or is not a fixture document
// (not JSON: the error gives the line and column, never the text; or nested
// deeper than its JSON fields may be, named by record and field), a
// record of an unknown model or field, a value of the wrong JSON kind, a
// record failing validation or refused by the store (a unique value that
// another record holds): any of
// these rolls everything back and is raised as a FixtureError. Other store
// failures (a lost connection) are raised as they are.
LoadReport load_fixtures(Session& session, const std::vector<std::string>& files);

// The records of the given types ("app_label.Name", case-insensitive), or of
// every registered type when `labels` is empty, as a fixture document that
// load_fixtures reads back: types in creation order, records by id, each
// record once as its most specific type. An unknown label is a LookupError.
// A stored value that JSON cannot carry as it is (a text that is not valid
// UTF-8, a JSON document that cannot be read back) is dumped repaired, as
// json_of gives it (field_json.h), and named, record and field, in
// `damaged` when given, else in a logged warning: the document then differs
// from the store.
nlohmann::ordered_json dump_fixtures(Session& session, const std::vector<std::string>& labels,
                                     std::vector<std::string>* damaged = nullptr);

// How many records a dump reads from the store at a time.
inline constexpr std::size_t kDumpChunkRecords = 10000;

// dump_fixtures' document written to `out` as its records are read, `chunk`
// records at a time, so that memory holds a chunk, never the whole store: the
// same text as the document dumped with an indent of 2 (bad UTF-8 replaced),
// then a newline. It stops reading once `out` fails. A store failure part way
// is raised as it is, the text written so far then cut short.
void write_fixtures(Session& session, const std::vector<std::string>& labels, std::ostream& out,
                    std::vector<std::string>* damaged = nullptr, std::size_t chunk = kDumpChunkRecords);

}  // namespace zkcore::platform
