#pragma once
// What legctl writes. Results go to stdout: text for people, or with --json
// one JSON document for scripts. A failure goes to stderr and decides the exit
// status (the kinds are those of zkcore_leg/app/failure.h):
//
//   status  kind          errors
//   1       "validation"  ValidationError (a fixture that cannot be loaded too)
//   1       "invalid_configuration"
//                         InvalidAddressingException: the record cannot be
//                         described to the nodes (an interface leg without a
//                         usable addressing); the message says what is missing
//   2       "usage"       a command line that cannot be acted on
//   3       "not_found"   ObjectDoesNotExist, LookupError (an unknown model)
//   4       "store"       StoreError, and any other error
//   4       "write_error" WriteError: the output could not be written (as
//                         text "legctl: write error: No space left on device")
//   5       "in_doubt"    CommitInDoubt, InDoubtWrite: the connection was lost
//                         during the commit, so whether the write was made is
//                         unknown; the message says what to look at
//   6       "tsdb_unavailable"
//                         TimeSeriesUnavailable: the time-series database
//                         could not be read, so the answer is unknown
//   7       "not_delivered"
//                         NotDelivered: a request to the nodes was made and
//                         not delivered (no NODE_ACTION_COMMAND, or it failed)
//   8       (no error)    `leg summary` found a leg down: the answer is
//                         written in full, and the status says so to scripts
//
// As text: "legctl: error: MESSAGE", then for a ValidationError one line
// "  FIELD: MESSAGE" per field message. With --json: exactly one JSON object
// on one line, {"error": KIND, "message": TEXT, "fields": {FIELD: [MESSAGES]}}
// ("fields" is empty unless a ValidationError has field messages); an
// InDoubtWrite adds its details as members after "fields" ("leg": {"id": 12,
// ...}), and so do TimeSeriesUnavailable and NotDelivered.

#include <exception>
#include <nlohmann/json.hpp>

namespace zkcore::cli {

enum ExitStatus : int {
  kSuccess = 0,
  kInvalid = 1,
  kUsage = 2,
  kNotFound = 3,
  kFailure = 4,
  kInDoubt = 5,
  kTsdbUnavailable = 6,
  kNotDelivered = 7,
  kLegsDown = 8,
};

// Thrown by a command that has written its answer and ends with a status
// other than 0 that is no failure (kLegsDown).
struct CommandStatus {
  int status;
};

// Writes `document` to stdout, indented by 2, with a final newline; bytes of
// a text that are not valid UTF-8 are written as U+FFFD.
void print_json(const nlohmann::ordered_json& document);

// Writes a warning of a command that did its work all the same to stderr: as
// text "legctl: warning: MESSAGE"; with --json exactly one JSON object on one
// line, {"warning": KIND, "message": TEXT}, with the members of `details`
// after them ("leg": {"id": 12, ...}). The exit status stays 0.
void report_warning(const char* kind, const std::string& message, const nlohmann::ordered_json& details, bool json);

// Writes `error` to stderr, as text or as JSON, and returns its exit status.
int report_failure(const std::exception_ptr& error, bool json);

}  // namespace zkcore::cli
