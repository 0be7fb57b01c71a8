#include "zkcore_leg/platform/orm/field_json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/utf8.h"

namespace zkcore::platform {

using Json = nlohmann::ordered_json;

std::string json_kind(const Json& value) { return std::string("a JSON ") + value.type_name(); }

namespace {

[[noreturn]] void wrong_json_kind(const char* wanted, const Json& value) {
  throw std::invalid_argument(std::string("expected ") + wanted + ", got " + json_kind(value));
}

// The reference points into `value`, so it must not outlive it.
const std::string& text_of(const Json& value) {
  if (!value.is_string()) wrong_json_kind("a JSON string", value);
  return value.get_ref<const std::string&>();
}

Timestamp timestamp_of(const Json& value) {
  const std::string& text = text_of(value);
  try {
    return parse_timestamp(text);
  } catch (const std::invalid_argument&) {
    // Replaces the parser's own message with one that quotes the refused text.
    throw std::invalid_argument("\"" + text + "\" is not an ISO-8601 timestamp");
  }
}

TextArray text_array_of(const Json& value) {
  if (!value.is_array()) wrong_json_kind("a list of strings", value);
  TextArray out;
  for (const Json& element : value) {
    if (!element.is_string()) {
      throw std::invalid_argument("expected a list of strings, got " + json_kind(element) + " in the list");
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

constexpr const char* kRepaired = "each bad byte is given as U+FFFD";

std::string repaired_text(const std::string& text, std::string* damage) {
  if (utf8_length(text)) return text;
  if (damage) *damage = fmt::format("the stored text is not valid UTF-8; {}", kRepaired);
  return valid_utf8(text);
}

// A stored JSON document, read back as parse_json reads what comes in.
Json stored_document(const std::string& text, std::string* damage) {
  bool valid = utf8_length(text).has_value();
  std::string repaired = valid ? std::string() : valid_utf8(text);
  const std::string& readable = valid ? text : repaired;
  try {
    Json out = parse_json(readable);
    if (!valid && damage) *damage = fmt::format("the stored JSON text is not valid UTF-8; {}", kRepaired);
    return out;
  } catch (const JsonTextError& e) {
    if (damage) {
      *damage = fmt::format("the stored JSON text cannot be read ({}); it is given as a string{}", e.what(),
                            valid ? "" : std::string(", ") + kRepaired);
    }
    return readable;
  }
}

}  // namespace

std::int64_t integer_of(const Json& value) {
  // 2^63 is exact as a double, while the largest 64-bit integer, 2^63-1, is not; hence the upper
  // bound below is exclusive.
  constexpr double two_to_63 = 9223372036854775808.0;
  // Tested first because is_number_integer is also true for unsigned numbers: 2^63 would otherwise
  // reach the signed conversion and lose its value.
  if (value.is_number_unsigned()) {
    auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      throw std::invalid_argument(value.dump() + " is out of the range of a 64-bit integer");
    }
    return std::int64_t(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // 3.0 passes and becomes 3, 3.5 is refused. NaN is refused here too, as it differs from
    // itself; an infinity passes and fails the range check.
    if (number != std::trunc(number)) throw std::invalid_argument("expected an integer, got " + value.dump());
    if (number < -two_to_63 || number >= two_to_63) {
      throw std::invalid_argument(value.dump() + " is out of the range of a 64-bit integer");
    }
    return std::int64_t(number);
  }
  wrong_json_kind("an integer", value);
}

Value value_of(const Field& field, const Json& value) {
  // Accepted for every kind, even where the field does not allow null; the caller has to check
  // that.
  if (value.is_null()) return Value{};
  switch (field.kind) {
    case FieldKind::text:
    case FieldKind::long_text:
    case FieldKind::ip_address:
    case FieldKind::ip_interface:
      return text_of(value);
    case FieldKind::boolean:
    case FieldKind::nullable_boolean:
      if (!value.is_boolean()) wrong_json_kind("true or false", value);
      return value.get<bool>();
    case FieldKind::integer:
    case FieldKind::positive_integer:
    case FieldKind::positive_small_integer:
    case FieldKind::big_integer:
    case FieldKind::reference:
      // Only the 64-bit range is checked: 40000 for a positive_small_integer passes here and is
      // left to validation.
      return integer_of(value);
    case FieldKind::floating:
      if (!value.is_number()) wrong_json_kind("a number", value);
      return value.get<double>();
    case FieldKind::timestamp:
      return timestamp_of(value);
    case FieldKind::json:
      // Holds the document as its serialized text; a JSON null never gets here, having become no
      // value above.
      return value.dump();
    case FieldKind::text_array:
      return text_array_of(value);
  }
  throw std::logic_error("field " + field.name + " has an unknown kind");
}

Json json_of(const Field& field, const Value& value, std::string* damage) {
  if (is_null(value)) return nullptr;
  switch (field.kind) {
    case FieldKind::text:
    case FieldKind::long_text:
    case FieldKind::ip_address:
    case FieldKind::ip_interface:
      return repaired_text(as_text(value), damage);
    case FieldKind::boolean:
    case FieldKind::nullable_boolean:
      return as_bool(value);
    case FieldKind::integer:
    case FieldKind::positive_integer:
    case FieldKind::positive_small_integer:
    case FieldKind::big_integer:
    case FieldKind::reference:
      return as_int(value);
    case FieldKind::floating:
      return as_double(value);
    case FieldKind::timestamp:
      return format_timestamp(as_timestamp(value));
    case FieldKind::json:
      return stored_document(as_text(value), damage);
    case FieldKind::text_array: {
      Json out = Json::array();
      for (const std::string& element : as_text_array(value)) out.push_back(repaired_text(element, damage));
      return out;
    }
  }
  throw std::logic_error("field " + field.name + " has an unknown kind");
}

Json json_of(const Record& record, const Field& field, std::vector<std::string>* damaged) {
  if (!record.holds(field)) {
    throw std::logic_error(fmt::format("{} pk {}: {} was not read; load the record whole (load_deferred) to show it",
                                       record.type().label(), record.id ? std::to_string(*record.id) : "None",
                                       field.name));
  }
  std::string damage;
  Json out = json_of(field, field.get(record), &damage);
  if (damage.empty()) return out;
  std::string message = fmt::format("{} pk {}: {}: {}", record.type().label(),
                                    record.id ? std::to_string(*record.id) : "None", field.name, damage);
  if (damaged) {
    damaged->push_back(std::move(message));
  } else if (record.attached()) {
    record.session().warn(message);
  }
  return out;
}

}  // namespace zkcore::platform
