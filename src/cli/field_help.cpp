#include "cli/field_help.h"

#include <fmt/format.h>

#include <sstream>
#include <vector>

#include "cli/display_width.h"
#include "cli/table.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/leg_edits.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/modules.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::cli {
namespace {

using zkcore::platform::FieldKind;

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
  return "";
}

std::string limits_text(const zkcore::platform::Field& field) {
  const zkcore::platform::FieldOptions& options = field.options;
  std::vector<std::string> limits;
  if (options.max_length) limits.push_back(fmt::format("at most {} characters", *options.max_length));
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

std::string default_text(const zkcore::platform::Field& field) {
  if (field.options.default_value) return zkcore::platform::describe(*field.options.default_value);
  if (field.options.default_function) return "set when created";
  return "-";
}

}  // namespace

std::string field_help(const zkcore::platform::RecordType& type, const std::string& name, const app::Refusal& refusal) {
  Table table({"  field", "kind", "limits", "default"});
  for (const zkcore::platform::Field* field : type.all_fields()) {
    if (refusal(*field)) continue;
    table.add_row({"  " + field->name, kind_text(*field), limits_text(*field), default_text(*field)});
  }
  std::ostringstream text;
  text << "Fields of " << name << ":\n";
  table.print(text, output_terminal_width());  // help goes to standard output
  return text.str();
}

std::string leg_type_help(const std::string& type_text) {
  // The record types alone: a host on a store that is never opened.
  zkcore::platform::Host host({.store_url = "sqlite::memory:"}, zkcore::platform::Configuration::parse("", "help"));
  app::install_modules(host);
  try {
    return field_help(app::leg_type_named(host.registry(), type_text), type_text, app::refused_at_creation);
  } catch (const app::InputError&) {
    return "";  // the command reports the unknown type
  }
}

}  // namespace zkcore::cli
