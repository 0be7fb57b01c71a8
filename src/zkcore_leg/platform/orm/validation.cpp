#include "zkcore_leg/platform/orm/validation.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/orm/ip.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/messages.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/store_codec.h"
#include "zkcore_leg/platform/orm/utf8.h"

namespace zkcore::platform {
namespace {

struct Range {
  double minimum;
  double maximum;
};

// The range an integer kind can hold in the store.
std::optional<Range> kind_range(FieldKind kind) {
  switch (kind) {
    case FieldKind::integer:
      return Range{-2147483648.0, 2147483647.0};
    case FieldKind::positive_integer:
      return Range{0, 2147483647.0};
    case FieldKind::positive_small_integer:
      return Range{0, 32767};
    default:
      return std::nullopt;
  }
}

void check_text(const std::string& text, std::optional<std::size_t> max_length, std::vector<std::string>& out) {
  auto length = utf8_length(text);
  if (!length) {
    out.push_back(messages::not_utf8());
    return;
  }
  if (text.find('\0') != std::string::npos) out.push_back(messages::holds_nul());
  if (max_length && *length > *max_length) out.push_back(messages::too_long(*max_length, *length));
}

void check_number(const Field& field, double number, std::vector<std::string>& out) {
  std::optional<double> minimum = field.options.min_value;
  std::optional<double> maximum = field.options.max_value;
  if (auto range = kind_range(field.kind)) {
    if (!minimum || *minimum < range->minimum) minimum = range->minimum;
    if (!maximum || *maximum > range->maximum) maximum = range->maximum;
  }
  if (minimum && number < *minimum) out.push_back(messages::below_minimum(*minimum));
  if (maximum && number > *maximum) out.push_back(messages::above_maximum(*maximum));
}

void check_reference(Session& session, const RecordType& owner, const Field& field, std::int64_t id,
                     std::vector<std::string>& out) {
  const RecordType& target = session.registry().target_of(owner, field);
  if (!QuerySet(session, target).filter("pk", id).exists()) out.push_back(messages::missing_reference(target.name, id));
}

// The messages of the validators of a field that holds a value.
std::vector<std::string> validator_messages(Session& session, const RecordType& owner, const Field& field,
                                            const Value& value) {
  std::vector<std::string> out;
  switch (field.kind) {
    case FieldKind::text:
    case FieldKind::long_text:
      check_text(as_text(value), field.options.max_length, out);
      break;
    case FieldKind::integer:
    case FieldKind::positive_integer:
    case FieldKind::positive_small_integer:
    case FieldKind::big_integer:
      check_number(field, static_cast<double>(as_int(value)), out);
      break;
    case FieldKind::floating:
      if (!std::isfinite(as_double(value))) {
        out.push_back(messages::not_finite(as_double(value)));
      } else {
        check_number(field, as_double(value), out);
      }
      break;
    case FieldKind::ip_address:
      if (!canonical_ip_address(as_text(value))) out.push_back(messages::not_an_ip_address(as_text(value)));
      break;
    case FieldKind::ip_interface:
      if (!canonical_ip_interface(as_text(value))) out.push_back(messages::not_an_ip_interface(as_text(value)));
      break;
    case FieldKind::json:
      try {
        parse_json(as_text(value));
      } catch (const JsonTextError& e) {
        out.push_back(messages::json_refused(e));
      }
      break;
    case FieldKind::timestamp:
      if (Timestamp t = as_timestamp(value); !in_timestamp_range(t)) {
        out.push_back(messages::timestamp_out_of_range(t));
      }
      break;
    case FieldKind::text_array: {
      TextArray elements = as_text_array(value);
      std::string label = field.options.element_verbose_name.empty() ? "Item" : field.options.element_verbose_name;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        std::vector<std::string> element_messages;
        check_text(elements[i], field.options.element_max_length, element_messages);
        for (const auto& message : element_messages) out.push_back(messages::element(label, i + 1, message));
      }
      break;
    }
    case FieldKind::reference:
      check_reference(session, owner, field, as_int(value), out);
      break;
    case FieldKind::boolean:
    case FieldKind::nullable_boolean:
      break;
  }
  for (const Validator& validator : field.options.validators) {
    if (auto message = validator(value)) out.push_back(*message);
  }
  return out;
}

bool is_empty(const Value& value) {
  if (is_null(value)) return true;
  if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
  if (const auto* elements = std::get_if<TextArray>(&value)) return elements->empty();
  return false;
}

bool is_choice(const Value& value, std::span<const Choice> choices) {
  const std::string& text = as_text(value);
  for (const Choice& choice : choices) {
    if (choice.value == text) return true;
  }
  return false;
}

std::string display(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return describe(value);
}

// A combination of fields that must be unique together is checked once every
// one of them holds a value and passed its own checks.
void check_unique_together(Session& session, const Record& record, const RecordType& owner,
                           const std::vector<std::string>& names, ValidationErrors& errors) {
  QuerySet others(session, owner);
  std::vector<std::string> labels;
  for (const auto& name : names) {
    if (errors.has(name)) return;
    const Field& field = *owner.find_field(name);
    Value value = to_store(field, field.get(record));
    if (is_null(value)) return;
    others = others.filter(name, value);
    labels.push_back(field.label());
  }
  if (record.id) others = others.exclude("pk", *record.id);
  if (others.exists()) errors.add(messages::duplicate_combination(owner.verbose_name, labels));
}

void validate_unique(Session& session, const Record& record, ValidationErrors& errors) {
  for (const RecordType* owner : record.type().chain()) {
    for (const Field& field : owner->fields) {
      if (!field.options.unique || errors.has(field.name)) continue;
      Value value = to_store(field, field.get(record));
      if (is_null(value)) continue;
      QuerySet others = QuerySet(session, *owner).filter(field.name, value);
      if (record.id) others = others.exclude("pk", *record.id);
      if (others.exists())
        errors.add(field.name, messages::duplicate(owner->verbose_name, field.label(), display(value)));
    }
    for (const auto& names : owner->unique_together) check_unique_together(session, record, *owner, names, errors);
  }
}

}  // namespace

void clean_field(Session& session, const RecordType& owner, const Field& field, const Value& raw,
                 ValidationErrors& errors) {
  Value value = raw;
  if (field.options.empty_is_null && is_empty(value)) value = Value{};
  bool empty = is_empty(value);
  if (field.options.blank && empty) return;
  if (field.options.editable) {
    if (!field.options.choices.empty() && !empty && !is_choice(value, field.options.choices)) {
      errors.add(field.name, messages::not_a_choice(display(value), field.options.choices));
      return;
    }
    if (is_null(value) && !field.options.null) {
      errors.add(field.name, messages::required());
      return;
    }
    if (empty && !field.options.blank) {
      errors.add(field.name, messages::blank());
      return;
    }
  }
  if (empty) return;
  for (auto& message : validator_messages(session, owner, field, value)) errors.add(field.name, std::move(message));
}

void full_clean(Record& record) {
  Session& session = record.session();
  record.load_deferred();  // the stored values, never the defaults of fields not read
  ValidationErrors errors;
  for (const RecordType* owner : record.type().chain()) {
    for (const Field& field : owner->fields) clean_field(session, *owner, field, field.get(record), errors);
  }
  try {
    record.clean();
  } catch (const ValidationError& error) {
    errors.merge(error);
  }
  validate_unique(session, record, errors);
  errors.raise_if_any();
}

}  // namespace zkcore::platform
