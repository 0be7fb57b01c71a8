/*
 * Builds the help text that lists which fields a command can set. fields_table() walks a record
 * type's fields, skips those a refusal rejects, and describes the rest through kind_text(),
 * limits_text() and default_text(). The entry points differ in the type and refusal they pass. Two
 * of them build a temporary host just to have the record types registered, and return finished
 * text so that nothing points into the host once it is gone.
 */
#include "cli/field_help.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/display_width.h"
#include "cli/table.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/leg_edits.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/modules.h"
#include "zkcore_leg/app/status_report.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::cli {
namespace {

using zkcore::platform::FieldKind;

// Names the kind as a user would type it, so storage differences such as text and long text
// collapse into one word.
std::string kind_text(const zkcore::platform::Field& field) {
  switch (field.kind) {
    case FieldKind::text:
    case FieldKind::long_text:
      return "text";
    case FieldKind::boolean:
      return "boolean";
    case FieldKind::nullable_boolean:
      return "boolean or none";
    case FieldKind::integer:
    case FieldKind::big_integer:
      return "integer";
    case FieldKind::positive_integer:
    case FieldKind::positive_small_integer:
      return "integer >= 0";
    case FieldKind::floating:
      return "number";
    case FieldKind::timestamp:
      return "time";
    case FieldKind::ip_address:
      return "IP address";
    case FieldKind::ip_interface:
      return "address/prefix";
    case FieldKind::json:
      return "JSON";
    case FieldKind::text_array:
      return "list";
    case FieldKind::reference:
      return "id of " + field.options.to;
  }
  // Reached only by a kind the switch does not list; a new kind needs its own case or its cell
  // stays blank.
  return "";
}

// A field with a maximum length of 10 that may be blank gives "at most 10 characters; optional". A
// field with no limits gives an empty cell.
std::string limits_text(const zkcore::platform::Field& field) {
  const zkcore::platform::FieldOptions& options = field.options;
  std::vector<std::string> limits;
  if (options.max_length) limits.push_back(fmt::format("at most {} characters", *options.max_length));
  // Tests whether a limit is present, not its value, so a minimum of 0 is still shown.
  if (options.min_value) limits.push_back(fmt::format("min {}", *options.min_value));
  if (options.max_value) limits.push_back(fmt::format("max {}", *options.max_value));
  if (options.element_max_length) limits.push_back(fmt::format("each at most {}", *options.element_max_length));
  if (!options.choices.empty()) {
    std::vector<std::string> values;
    for (const zkcore::platform::Choice& choice : options.choices) values.emplace_back(choice.value);
    limits.push_back("one of " + zkcore::platform::join(values, ", "));
  }
  if (options.null || options.blank) limits.emplace_back("optional");
  return zkcore::platform::join(limits, "; ");
}

// A fixed default wins over a function; the function is not called, as its result is only known at
// creation.
std::string default_text(const zkcore::platform::Field& field) {
  if (field.options.default_value) return zkcore::platform::describe(*field.options.default_value);
  if (field.options.default_function) return "set when created";
  return "-";
}

// `heading` and a table of the fields of `type` that `refusal` lets be set;
// "" when there are none.
std::string fields_table(const std::string& heading, const zkcore::platform::RecordType& type,
                         const app::Refusal& refusal) {
  Table table({"  field", "kind", "limits", "default"});
  bool any = false;
  for (const zkcore::platform::Field* field : type.all_fields()) {
    if (refusal(*field)) continue;
    table.add_row({"  " + field->name, kind_text(*field), limits_text(*field), default_text(*field)});
    any = true;
  }
  // Returning nothing, rather than a heading over an empty table, lets callers test for emptiness
  // before adding a separator.
  if (!any) return "";
  std::ostringstream text;
  text << heading << ":\n";
  table.print(text, output_terminal_width());  // help goes to standard output
  return text.str();
}

// The record types alone: a host on a store that is never opened.
std::unique_ptr<zkcore::platform::Host> types_only_host() {
  auto host = std::make_unique<zkcore::platform::Host>(zkcore::platform::HostOptions{.store_url = "sqlite::memory:"},
                                                       zkcore::platform::Configuration::parse("", "help"));
  // Registers the record types that the callers look up; without it the registry would lack them.
  app::install_modules(*host);
  return host;
}

}  // namespace

std::string field_help(const zkcore::platform::RecordType& type, const std::string& name, const app::Refusal& refusal) {
  return fields_table("Fields of " + name, type, refusal);
}

std::string report_fields_help() {
  // Held until the function returns, because the loop below uses record types from its registry.
  std::unique_ptr<zkcore::platform::Host> host = types_only_host();
  const zkcore::platform::RecordType& every = zkcore::leg::LegStatus::record_type();
  std::string text = fields_table("Fields of every report", every, app::refused_in_report);
  for (const zkcore::platform::RecordType* type : host->registry().types()) {
    // Compares addresses, so it keeps just the types whose direct parent is the common status
    // type.
    if (type->parent != &every) continue;
    // Written as a refusal so that fields_table() can filter with it: a field owned by an ancestor
    // is refused, leaving those the type declares itself. They would otherwise repeat the first
    // table.
    auto inherited = [type](const zkcore::platform::Field& field) -> std::optional<std::string> {
      if (&type->owner_of(field) != type) return "every report has it";
      return std::nullopt;
    };
    std::string own = fields_table("Also in a report of type " + type->verbose_name, *type, inherited);
    // A type that adds no fields contributes neither a heading nor a blank line.
    if (!own.empty()) text += "\n" + own;
  }
  return text;
}

std::string leg_type_help(const std::string& type_text) {
  std::unique_ptr<zkcore::platform::Host> host = types_only_host();
  try {
    // The type must come from this host's registry, and the text is complete before the host is
    // destroyed.
    return field_help(app::leg_type_named(host->registry(), type_text), type_text, app::refused_at_creation);
  } catch (const app::InputError&) {
    return "";  // the command reports the unknown type
  }
}

}  // namespace zkcore::cli
