#include "zkcore_leg/platform/orm/validation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/orm/ip.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/messages.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/read_batch.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/store_codec.h"
#include "zkcore_leg/platform/orm/utf8.h"

namespace zkcore::platform {
namespace {

// Both bounds are inclusive, and are doubles so that they compare directly with the field options'
// minimum and maximum.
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
    // Big integers and floating numbers end up here: only the field's own minimum and maximum
    // limit them.
    default:
      return std::nullopt;
  }
}

// Invalid UTF-8 ends the check, since there is no character count to compare. Otherwise a NUL and
// an excess length are both reported. The limit counts characters, not bytes: "é" takes two bytes
// but counts as one.
void check_text(const std::string& text, std::optional<std::size_t> max_length, std::vector<std::string>& out) {
  auto length = utf8_length(text);
  if (!length) {
    out.push_back(messages::not_utf8());
    return;
  }
  if (text.find('\0') != std::string::npos) out.push_back(messages::holds_nul());
  if (max_length && *length > *max_length) out.push_back(messages::too_long(*max_length, *length));
}

// Applies the tighter of the field's own bounds and the range of its kind. A positive small
// integer with a max_value of 100 keeps 100, one with 50000 is held to 32767, and one without a
// min_value gets 0.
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

bool target_exists(Session& session, const RecordType& target, std::int64_t id) {
  return QuerySet(session, target).filter("pk", id).exists();
}

// What the checks of one field that need no store found: their messages in
// order, and for a reference that holds an id, that id, whose target's
// existence is still to be checked (its message goes before the others).
struct FieldCheck {
  std::vector<std::string> messages;
  std::optional<std::int64_t> reference;
};

// The checks of the kind of a field that holds a value, but a reference's.
void check_kind(const Field& field, const Value& value, FieldCheck& out) {
  std::vector<std::string>& messages = out.messages;
  switch (field.kind) {
    case FieldKind::text:
    case FieldKind::long_text:
      check_text(as_text(value), field.options.max_length, messages);
      break;
    case FieldKind::integer:
    case FieldKind::positive_integer:
    case FieldKind::positive_small_integer:
    case FieldKind::big_integer:
      check_number(field, static_cast<double>(as_int(value)), messages);
      break;
    case FieldKind::floating:
      if (!std::isfinite(as_double(value))) {
        messages.push_back(messages::not_finite(as_double(value)));
      } else {
        check_number(field, as_double(value), messages);
      }
      break;
    case FieldKind::ip_address:
      if (!canonical_ip_address(as_text(value))) messages.push_back(messages::not_an_ip_address(as_text(value)));
      break;
    case FieldKind::ip_interface:
      if (!canonical_ip_interface(as_text(value))) messages.push_back(messages::not_an_ip_interface(as_text(value)));
      break;
    case FieldKind::json:
      try {
        parse_json(as_text(value));
      } catch (const JsonTextError& e) {
        messages.push_back(messages::json_refused(e));
      }
      break;
    case FieldKind::timestamp:
      if (Timestamp t = as_timestamp(value); !in_timestamp_range(t)) {
        messages.push_back(messages::timestamp_out_of_range(t));
      }
      break;
    case FieldKind::text_array: {
      TextArray elements = as_text_array(value);
      std::string label = field.options.element_verbose_name.empty() ? "Item" : field.options.element_verbose_name;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        std::vector<std::string> element_messages;
        check_text(elements[i], field.options.element_max_length, element_messages);
        for (const auto& message : element_messages) messages.push_back(messages::element(label, i + 1, message));
      }
      break;
    }
    case FieldKind::reference:
      out.reference = as_int(value);
      break;
    case FieldKind::boolean:
    case FieldKind::nullable_boolean:
      break;
  }
}

// Zero and false are values, not empty ones: a required number field accepts 0.
bool is_empty(const Value& value) {
  if (is_null(value)) return true;
  if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
  if (const auto* elements = std::get_if<TextArray>(&value)) return elements->empty();
  return false;
}

// The match is exact and on text, so a field with choices has to hold a text value.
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

// Per field, in order: an empty value of a field that allows blank passes;
// an editable field is checked for choices, null and blank, and stops at the
// first refusal; a field that holds a value then runs its kind's checks and
// its validators.
FieldCheck check_field(const Field& field, const Value& raw) {
  FieldCheck out;
  Value value = raw;
  if (field.options.empty_is_null && is_empty(value)) value = Value{};
  bool empty = is_empty(value);
  if (field.options.blank && empty) return out;
  if (field.options.editable) {
    if (!field.options.choices.empty() && !empty && !is_choice(value, field.options.choices)) {
      out.messages.push_back(messages::not_a_choice(display(value), field.options.choices));
      return out;
    }
    if (is_null(value) && !field.options.null) {
      out.messages.push_back(messages::required());
      return out;
    }
    if (empty && !field.options.blank) {
      out.messages.push_back(messages::blank());
      return out;
    }
  }
  if (empty) return out;
  check_kind(field, value, out);
  for (const Validator& validator : field.options.validators) {
    if (auto message = validator(value)) out.messages.push_back(*message);
  }
  return out;
}

// One field's checks in a whole-record validation, with the answer of its
// target's lookup once the batch has run.
struct FieldFinding {
  const RecordType* owner;
  const Field* field;
  FieldCheck check;
  bool target_missing = false;
};

// Queues the lookup of each reference's target: whole for the targets the
// record's `clean` reads (kept in the reference), else whether it exists.
void look_up_targets(Session& session, const Record& record, std::vector<FieldFinding>& findings, ReadBatch& reads) {
  const std::vector<std::string_view> read_whole = record.targets_clean_reads();
  for (FieldFinding& finding : findings) {
    if (!finding.check.reference) continue;
    const Field& field = *finding.field;
    QuerySet target(session, session.registry().target_of(*finding.owner, field));
    bool& missing = finding.target_missing;
    if (field.offer_target && std::find(read_whole.begin(), read_whole.end(), field.name) != read_whole.end()) {
      reads.get(target, *finding.check.reference, [&record, &field, &missing](std::unique_ptr<Record> found) {
        missing = !found;
        if (found) field.offer_target(record, std::shared_ptr<Record>(std::move(found)));
      });
    } else {
      reads.exists(target.filter("pk", *finding.check.reference), [&missing](bool found) { missing = !found; });
    }
  }
}

// A uniqueness check (one field, or fields unique together), asked with the
// values the record held before its `clean` (none when it was not asked).
struct UniqueCheck {
  const RecordType* owner;
  std::vector<const Field*> fields;  // one, or those unique together
  std::vector<Value> values;
  bool duplicate = false;
};

QuerySet others_holding(Session& session, const Record& record, const UniqueCheck& check,
                        const std::vector<Value>& values) {
  QuerySet others(session, *check.owner);
  for (std::size_t i = 0; i < check.fields.size(); ++i) others = others.filter(check.fields[i]->name, values[i]);
  if (record.id) others = others.exclude("pk", *record.id);
  return others;
}

// The values of `fields` in the store's form, or none when one holds no
// value (then the combination is not checked).
std::optional<std::vector<Value>> stored_values(const Record& record, const std::vector<const Field*>& fields) {
  std::vector<Value> values;
  for (const Field* field : fields) {
    Value value = to_store(*field, field->get(record));
    if (is_null(value)) return std::nullopt;
    values.push_back(std::move(value));
  }
  return values;
}

// Queues the uniqueness checks of the fields whose own checks passed, so far
// as the store was not needed, and that hold values: a check whose field
// then turns out refused (its target missing, or by `clean`) is dropped when
// reported.
std::vector<UniqueCheck> queue_unique(Session& session, const Record& record, const std::vector<FieldFinding>& findings,
                                      ReadBatch& reads) {
  auto refused = [&](const Field* field) {
    return std::any_of(findings.begin(), findings.end(), [&](const FieldFinding& finding) {
      return finding.field->name == field->name && !finding.check.messages.empty();
    });
  };
  std::vector<UniqueCheck> checks;
  for (const RecordType* owner : record.type().chain()) {
    for (const Field& field : owner->fields) {
      if (field.options.unique) checks.push_back({owner, {&field}, {}});
    }
    for (const auto& names : owner->unique_together) {
      UniqueCheck together{owner, {}, {}};
      for (const auto& name : names) together.fields.push_back(owner->find_field(name));
      checks.push_back(std::move(together));
    }
  }
  for (UniqueCheck& check : checks) {
    if (std::any_of(check.fields.begin(), check.fields.end(), refused)) continue;
    std::optional<std::vector<Value>> values = stored_values(record, check.fields);
    if (!values) continue;
    check.values = std::move(*values);
    reads.exists(others_holding(session, record, check, check.values),
                 [&check](bool found) { check.duplicate = found; });
  }
  return checks;
}

// Reports each duplicate whose fields passed every check, `clean` included.
// Values that are not those asked about (`clean` changed them) are asked
// about anew.
void report_unique(Session& session, const Record& record, const std::vector<UniqueCheck>& checks,
                   ValidationErrors& errors) {
  for (const UniqueCheck& check : checks) {
    if (std::any_of(check.fields.begin(), check.fields.end(), [&](const Field* f) { return errors.has(f->name); })) {
      continue;
    }
    std::optional<std::vector<Value>> values = stored_values(record, check.fields);
    if (!values) continue;
    const bool duplicate =
        *values == check.values ? check.duplicate : others_holding(session, record, check, *values).exists();
    if (!duplicate) continue;
    if (check.fields.size() == 1) {
      const Field& field = *check.fields.front();
      errors.add(field.name, messages::duplicate(check.owner->verbose_name, field.label(), display(values->front())));
    } else {
      std::vector<std::string> labels;
      for (const Field* field : check.fields) labels.push_back(field->label());
      errors.add(messages::duplicate_combination(check.owner->verbose_name, labels));
    }
  }
}

void add_messages(const std::string& field, std::vector<std::string> messages, ValidationErrors& errors) {
  for (auto& message : messages) errors.add(field, std::move(message));
}

}  // namespace

void clean_field(Session& session, const RecordType& owner, const Field& field, const Value& raw,
                 ValidationErrors& errors) {
  FieldCheck check = check_field(field, raw);
  if (check.reference) {
    const RecordType& target = session.registry().target_of(owner, field);
    if (!target_exists(session, target, *check.reference)) {
      errors.add(field.name, messages::missing_reference(target.name, *check.reference));
    }
  }
  add_messages(field.name, std::move(check.messages), errors);
}

// The store is asked everything the field checks and the uniqueness checks
// need in one batch, before `clean`, and `clean` finds the targets it reads
// already read; the messages come in the order of the checks as described
// in the header.
void full_clean(Record& record) {
  Session& session = record.session();
  record.load_deferred();  // the stored values, never the defaults of fields not read
  std::vector<FieldFinding> findings;
  for (const RecordType* owner : record.type().chain()) {
    for (const Field& field : owner->fields) findings.push_back({owner, &field, check_field(field, field.get(record))});
  }
  ReadBatch reads(session);
  look_up_targets(session, record, findings, reads);
  std::vector<UniqueCheck> unique = queue_unique(session, record, findings, reads);
  reads.run();

  ValidationErrors errors;
  for (FieldFinding& finding : findings) {
    if (finding.target_missing) {
      const RecordType& target = session.registry().target_of(*finding.owner, *finding.field);
      errors.add(finding.field->name, messages::missing_reference(target.name, *finding.check.reference));
    }
    add_messages(finding.field->name, std::move(finding.check.messages), errors);
  }
  try {
    record.clean();
  } catch (const ValidationError& error) {
    errors.merge(error);
  }
  report_unique(session, record, unique, errors);
  errors.raise_if_any();
}

}  // namespace zkcore::platform
