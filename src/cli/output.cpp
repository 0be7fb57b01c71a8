#include "cli/output.h"

#include <iostream>
#include <string>

#include "cli/checked_output.h"
#include "cli/in_doubt.h"
#include "cli/not_delivered.h"
#include "cli/tsdb_unavailable.h"
#include "cli/usage_error.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/services/configuration.h"
#include "zkcore_leg/platform/store/errors.h"

namespace legctl {
namespace {

struct Failure {
  const char* kind;
  int status;
  std::string message;
  // Text output: the first line, and the field messages below it.
  std::string headline;
  zkcore::platform::FieldErrors fields;
  // JSON output: members after "fields".
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  // Text output: "legctl: error: " before the headline, or only "legctl: "
  // for a headline that names its kind itself ("write error: ...").
  const char* label = "legctl: error: ";
};

// The first line of a ValidationError: its plain messages, after the place
// of a fixture error; the field messages follow on lines of their own.
std::string headline_of(const zkcore::platform::ValidationError& error) {
  auto fixture = dynamic_cast<const zkcore::platform::FixtureError*>(&error);
  const zkcore::platform::ValidationError& reason = fixture ? fixture->reason() : error;
  std::string plain = zkcore::platform::join(reason.messages(), "; ");
  if (!fixture) return plain.empty() ? "invalid values" : plain;
  return plain.empty() ? fixture->where() : fixture->where() + ": " + plain;
}

Failure classify(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const zkcore::platform::ValidationError& e) {
    return {"validation", kInvalid, e.what(), headline_of(e), e.fields()};
  } catch (const zkcore::platform::InvalidAddressingException& e) {
    return {"invalid_configuration", kInvalid, e.what(), e.what(), {}};
  } catch (const UsageError& e) {
    return {"usage", kUsage, e.what(), e.what(), {}};
  } catch (const zkcore::platform::ConfigurationError& e) {
    return {"usage", kUsage, e.what(), e.what(), {}};
  } catch (const zkcore::platform::ObjectDoesNotExist& e) {
    return {"not_found", kNotFound, e.what(), e.what(), {}};
  } catch (const zkcore::platform::LookupError& e) {
    return {"not_found", kNotFound, e.what(), e.what(), {}};
  } catch (const InDoubtWrite& e) {
    return {"in_doubt", kInDoubt, e.what(), e.what(), {}, e.details()};
  } catch (const zkcore::platform::CommitInDoubt& e) {
    std::string message =
        std::string(e.what()) + ". Look at the store to see whether the change was made before running it again.";
    return {"in_doubt", kInDoubt, message, message, {}};
  } catch (const TimeSeriesUnavailable& e) {
    return {"tsdb_unavailable", kTsdbUnavailable, e.what(), e.what(), {}, e.details()};
  } catch (const NotDelivered& e) {
    return {"not_delivered", kNotDelivered, e.what(), e.what(), {}, e.details()};
  } catch (const WriteError& e) {
    return {"write_error", kFailure, e.what(), e.what(), {}, nlohmann::ordered_json::object(), "legctl: "};
  } catch (const std::exception& e) {
    return {"store", kFailure, e.what(), e.what(), {}};
  } catch (...) {
    return {"store", kFailure, "unknown error", "unknown error", {}};
  }
}

nlohmann::ordered_json json_of(const Failure& failure) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const auto& [field, messages] : failure.fields) fields[field] = messages;
  nlohmann::ordered_json object = {{"error", failure.kind}, {"message", failure.message}, {"fields", fields}};
  for (const auto& [key, value] : failure.details.items()) object[key] = value;
  return object;
}

void write_json(const Failure& failure) {
  std::cerr << json_of(failure).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void write_text(const Failure& failure) {
  std::cerr << failure.label << failure.headline << '\n';
  for (const auto& [field, messages] : failure.fields) {
    for (const auto& message : messages) std::cerr << "  " << field << ": " << message << '\n';
  }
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
  for (const auto& [key, value] : details.items()) object[key] = value;
  std::cerr << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

FailureDocument describe_failure(const std::exception_ptr& error) {
  Failure failure = classify(error);
  return {failure.status, json_of(failure)};
}

int report_failure(const std::exception_ptr& error, bool json) {
  Failure failure = classify(error);
  json ? write_json(failure) : write_text(failure);
  return failure.status;
}

}  // namespace legctl
