#pragma once
// A failed operation as both front ends report it: its kind, its message, the
// field messages of a validation error, and the details some failures carry
// (the leg of a write in doubt, the action that was not delivered). legctl
// turns the kind into an exit status, legctl serve into an HTTP status; both
// give the same JSON error object, {"error": KIND, "message": TEXT,
// "fields": {FIELD: [MESSAGES]}, DETAILS...}.

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "zkcore_leg/platform/orm/errors.h"

namespace zkcore::app {

enum class FailureKind {
  validation,             // ValidationError (a fixture that cannot be loaded too)
  invalid_configuration,  // the record cannot be described to the nodes
  usage,                  // InputError, ConfigurationError: input that cannot be acted on
  not_found,              // ObjectDoesNotExist, LookupError
  store,                  // StoreError, and any other error
  in_doubt,               // CommitInDoubt, InDoubtWrite
  tsdb_unavailable,       // TimeSeriesUnavailable
  not_delivered,          // NotDelivered
};

struct Failure {
  FailureKind kind;
  std::string message;
  // The first line of a text report; the field messages follow it.
  std::string headline;
  zkcore::platform::FieldErrors fields;
  // Members of the JSON object after "fields".
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

// The kind as the JSON object names it: "validation", "usage", ...
const char* kind_name(FailureKind kind);

Failure classify_failure(const std::exception_ptr& error);

nlohmann::ordered_json failure_document(const Failure& failure);

}  // namespace zkcore::app
