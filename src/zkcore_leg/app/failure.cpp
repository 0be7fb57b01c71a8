/*
 * Turns a caught exception into a Failure and a Failure into a JSON document. classify_failure
 * rethrows the exception and lets the catch clauses choose the kind, message, fields and details;
 * failure_document then writes them out under the name kind_name gives. An exception with no
 * clause of its own counts as a store failure, so every exception gets a kind.
 */
#include "zkcore_leg/app/failure.h"

#include "zkcore_leg/app/in_doubt.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/not_delivered.h"
#include "zkcore_leg/app/tsdb_unavailable.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/services/configuration.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::app {
namespace {

// The first line of a ValidationError: its plain messages, after the place
// of a fixture error; the field messages follow on lines of their own.
std::string headline_of(const zkcore::platform::ValidationError& error) {
  // The cast finds a FixtureError because classify_failure catches by reference, which keeps the
  // dynamic type. The messages then come from the reason it wraps: "a" and "b" at place P read "P:
  // a; b".
  auto fixture = dynamic_cast<const zkcore::platform::FixtureError*>(&error);
  const zkcore::platform::ValidationError& reason = fixture ? fixture->reason() : error;
  std::string plain = zkcore::platform::join(reason.messages(), "; ");
  if (!fixture) return plain.empty() ? "invalid values" : plain;
  return plain.empty() ? fixture->where() : fixture->where() + ": " + plain;
}

// For failures without field messages, where the full message and the headline are the same text.
Failure plain(FailureKind kind, const std::string& message) { return {kind, message, message, {}}; }

}  // namespace

const char* kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::validation:
      return "validation";
    case FailureKind::invalid_configuration:
      return "invalid_configuration";
    case FailureKind::usage:
      return "usage";
    case FailureKind::not_found:
      return "not_found";
    case FailureKind::in_doubt:
      return "in_doubt";
    case FailureKind::tsdb_unavailable:
      return "tsdb_unavailable";
    case FailureKind::not_delivered:
      return "not_delivered";
    case FailureKind::store:
      // Leaves the switch to share the final return, which also covers a value outside the
      // enumeration.
      break;
  }
  return "store";
}

// `error` must hold an exception, as rethrowing a null exception_ptr is undefined. Clauses are
// tried from top to bottom, so a new clause for a type derived from std::exception has to stand
// above that one, or it is never reached.
Failure classify_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const zkcore::platform::ValidationError& e) {
    return {FailureKind::validation, e.what(), headline_of(e), e.fields()};
  } catch (const zkcore::platform::InvalidAddressingException& e) {
    return plain(FailureKind::invalid_configuration, e.what());
  } catch (const InputError& e) {
    return plain(FailureKind::usage, e.what());
  } catch (const zkcore::platform::ConfigurationError& e) {
    return plain(FailureKind::usage, e.what());
  } catch (const zkcore::platform::ObjectDoesNotExist& e) {
    return plain(FailureKind::not_found, e.what());
  } catch (const zkcore::platform::LookupError& e) {
    return plain(FailureKind::not_found, e.what());
  } catch (const InDoubtWrite& e) {
    return {FailureKind::in_doubt, e.what(), e.what(), {}, e.details()};
  } catch (const zkcore::platform::CommitInDoubt& e) {
    return plain(FailureKind::in_doubt, std::string(e.what()) +
                                            ". Look at the store to see whether the change was made before running "
                                            "it again.");
  } catch (const TimeSeriesUnavailable& e) {
    return {FailureKind::tsdb_unavailable, e.what(), e.what(), {}, e.details()};
  } catch (const NotDelivered& e) {
    return {FailureKind::not_delivered, e.what(), e.what(), {}, e.details()};
  } catch (const std::exception& e) {
    return plain(FailureKind::store, e.what());
  } catch (...) {
    return plain(FailureKind::store, "unknown error");
  }
}

nlohmann::ordered_json failure_document(const Failure& failure) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  // Stays an empty object when there are no field messages, so "fields" is present in every
  // document.
  for (const auto& [field, messages] : failure.fields) fields[field] = messages;
  nlohmann::ordered_json object = {
      {"error", kind_name(failure.kind)}, {"message", failure.message}, {"fields", fields}};
  // Details land at the top level beside the fixed keys and are written last: one named "error",
  // "message" or "fields" would replace that entry.
  for (const auto& [key, value] : failure.details.items()) object[key] = value;
  return object;
}

}  // namespace zkcore::app
