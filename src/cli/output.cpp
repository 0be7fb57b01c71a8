/*
 * Writes results to stdout, and warnings and failures to stderr, as text or JSON. A failure
 * travels as an exception_ptr: report_failure handles a WriteError itself and has classify_failure
 * sort the rest into a Failure, whose kind then decides the exit status.
 */
#include "cli/output.h"

#include <iostream>
#include <string>

#include "cli/checked_output.h"
#include "zkcore_leg/app/failure.h"

namespace zkcore::cli {
namespace {

using app::Failure;
using app::FailureKind;

// The switch has no default, so a compiler that checks enum switches can point out a new kind;
// until it gets a case, such a kind ends as kFailure, like `store`.
int exit_status_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::validation:
    case FailureKind::invalid_configuration:
      return kInvalid;
    case FailureKind::usage:
      return kUsage;
    case FailureKind::not_found:
      return kNotFound;
    case FailureKind::in_doubt:
      return kInDoubt;
    case FailureKind::tsdb_unavailable:
      return kTsdbUnavailable;
    case FailureKind::not_delivered:
      return kNotDelivered;
    case FailureKind::store:
      break;
  }
  return kFailure;
}

void write_json(const nlohmann::ordered_json& object) {
  // An indent of -1 keeps the object on one line. The `replace` handler matters because dump
  // throws on invalid UTF-8 by default, which here would lose the message being reported.
  std::cerr << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void write_text(const Failure& failure) {
  std::cerr << "legctl: error: " << failure.headline << '\n';
  for (const auto& [field, messages] : failure.fields) {
    for (const auto& message : messages) std::cerr << "  " << field << ": " << message << '\n';
  }
}

// The output could not be written: "legctl: write error: ..." names its kind
// itself.
int report_write_error(const WriteError& error, bool json) {
  if (json) {
    write_json({{"error", "write_error"}, {"message", error.what()}, {"fields", nlohmann::ordered_json::object()}});
  } else {
    std::cerr << "legctl: " << error.what() << '\n';
  }
  return kFailure;
}

}  // namespace

void print_json(const nlohmann::ordered_json& document) {
  std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void report_warning(const char* kind, const std::string& message, const nlohmann::ordered_json& details, bool json) {
  if (!json) {
    std::cerr << "legctl: warning: " << message << '\n';
    return;
  }
  nlohmann::ordered_json object = {{"warning", kind}, {"message", message}};
  // Assigning by key means a detail named "warning" or "message" would replace that member.
  for (const auto& [key, value] : details.items()) object[key] = value;
  write_json(object);
}

int report_failure(const std::exception_ptr& error, bool json) {
  try {
    // Rethrowing is the way to learn the type behind the pointer, which must not be null. Other
    // exceptions are swallowed here only to be classified below from the same pointer.
    std::rethrow_exception(error);
  } catch (const WriteError& e) {
    return report_write_error(e, json);
  } catch (...) {
  }
  Failure failure = app::classify_failure(error);
  json ? write_json(app::failure_document(failure)) : write_text(failure);
  return exit_status_of(failure.kind);
}

}  // namespace zkcore::cli
