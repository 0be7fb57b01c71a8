/*
 * Turns member values into the form the store keeps and back, choosing by the field's kind.
 * Writing goes through to_store, which returns the value to bind or throws ValidationError under
 * the field's name; reading goes through decode_in_place, directly or by from_store. No state is
 * kept between calls. The uniqueness checks in validation.cpp also call to_store, so they compare
 * values in their written form.
 */
#include "zkcore_leg/platform/orm/store_codec.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/ip.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/messages.h"
#include "zkcore_leg/platform/orm/utf8.h"

namespace zkcore::platform {
namespace {

void check_text(const Field& field, const std::string& text) {
  // The result is an optional, so an empty text, whose length is 0, passes; only an absent length
  // is a refusal.
  if (!utf8_length(text)) throw ValidationError(field.name, messages::not_utf8());
  if (text.find('\0') != std::string::npos) throw ValidationError(field.name, messages::holds_nul());
}

}  // namespace

Value to_store(const Field& field, const Value& value) {
  if (is_null(value)) {
    // Nulls leave here because the cases below read a text or number. The text null written for
    // JSON is what decode_in_place turns back into no value.
    return field.kind == FieldKind::json && !field.options.null ? Value{std::string("null")} : value;
  }
  switch (field.kind) {
    case FieldKind::text:
    case FieldKind::long_text:
      if (field.options.empty_is_null && as_text(value).empty()) return Value{};
      if (const auto* text = std::get_if<std::string>(&value)) check_text(field, *text);
      return value;
    case FieldKind::text_array:
      if (const auto* elements = std::get_if<TextArray>(&value)) {
        for (const std::string& element : *elements) check_text(field, element);
      }
      return value;
    case FieldKind::timestamp:
      if (const auto* t = std::get_if<Timestamp>(&value); t && !in_timestamp_range(*t)) {
        throw ValidationError(field.name, messages::timestamp_out_of_range(*t));
      }
      return value;
    case FieldKind::floating:
      if (!std::isfinite(as_double(value))) throw ValidationError(field.name, messages::not_finite(as_double(value)));
      return value;
    case FieldKind::ip_address:
      if (auto canonical = canonical_ip_address(as_text(value))) return *canonical;
      throw ValidationError(field.name, messages::not_an_ip_address(as_text(value)));
    case FieldKind::ip_interface:
      if (auto canonical = canonical_ip_interface(as_text(value))) return *canonical;
      throw ValidationError(field.name, messages::not_an_ip_interface(as_text(value)));
    case FieldKind::json:
      try {
        // Parsed only to refuse bad text: the result is dropped and the text is written with its
        // own spacing and key order.
        parse_json(as_text(value));
      } catch (const JsonTextError& e) {
        throw ValidationError(field.name, messages::json_refused(e));
      }
      return value;
    default:
      return value;
  }
}

Value from_store(const Field& field, Value stored) {
  decode_in_place(field, stored);
  return stored;
}

void decode_in_place(const Field& field, Value& stored) {
  if (is_null(stored)) return;
  switch (field.kind) {
    case FieldKind::json:
      if (as_text(stored) == "null") stored = Value{};
      return;
    case FieldKind::ip_interface:
      // A stored text with no canonical form is kept as it is, where to_store would throw.
      if (auto canonical = canonical_ip_interface(as_text(stored))) stored = std::move(*canonical);
      return;
    default:
      return;
  }
}

}  // namespace zkcore::platform
