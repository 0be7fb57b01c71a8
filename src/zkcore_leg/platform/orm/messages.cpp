#include "zkcore_leg/platform/orm/messages.h"

#include <fmt/format.h>

#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/store_codec.h"

namespace zkcore::platform::messages {
namespace {

// Lists the allowed values when there are few enough to read in one line.
constexpr std::size_t kListedChoices = 12;

}  // namespace

std::string required() { return "This field requires a value."; }

std::string blank() { return "This field cannot be blank."; }

std::string not_a_choice(std::string_view value, std::span<const Choice> choices) {
  std::string out = fmt::format("\"{}\" is not a valid choice", value);
  // Exactly 12 choices are still listed; from 13 on the message names only the refused value.
  if (choices.size() <= kListedChoices) {
    out += " (allowed: ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (i > 0) out += ", ";
      out += fmt::format("\"{}\"", choices[i].value);
    }
    out += ")";
  }
  return out + ".";
}

std::string too_long(std::size_t limit, std::size_t length) {
  return fmt::format("Ensure this value has at most {} characters (it has {}).", limit, length);
}

std::string below_minimum(double minimum) {
  // A double prints in the shortest form that reads back as the same number, so a limit of 0.1
  // shows as 0.1.
  return fmt::format("Ensure this value is greater than or equal to {}.", minimum);
}

std::string above_maximum(double maximum) {
  return fmt::format("Ensure this value is less than or equal to {}.", maximum);
}

std::string not_finite(double value) { return fmt::format("Ensure this value is a finite number (it is {}).", value); }

std::string not_an_ip_address(std::string_view text) {
  return fmt::format("\"{}\" is not a valid IPv4 or IPv6 address.", text);
}

std::string not_an_ip_interface(std::string_view text) {
  return fmt::format("\"{}\" is not a valid IPv4 or IPv6 address with prefix length.", text);
}

// The full stop is added here, so the reason comes without one: "number overflow" gives "The value
// is not valid JSON: number overflow."
std::string not_json(std::string_view reason) { return fmt::format("The value is not valid JSON: {}.", reason); }

std::string too_deep(std::size_t limit, std::size_t line, std::size_t column) {
  return fmt::format("Ensure this value is nested at most {} levels deep (it is deeper at line {}, column {}).", limit,
                     line, column);
}

std::string json_refused(const JsonTextError& error) {
  return error.too_deep() ? too_deep(error.max_depth(), error.line(), error.column()) : not_json(error.what());
}

std::string timestamp_out_of_range(Timestamp value) {
  return fmt::format("Ensure this timestamp is from {} to {} (it is {}).", format_timestamp(kEarliestTimestamp),
                     format_timestamp(kLatestTimestamp), format_timestamp(value));
}

std::string not_utf8() { return "The text is not valid UTF-8."; }

std::string holds_nul() { return "The text contains a NUL character."; }

std::string element(std::string_view element_label, std::size_t position, std::string_view message) {
  // The position is printed as given, with no shift between counting from 0 and from 1.
  return fmt::format("{} {}: {}", element_label, position, message);
}

std::string missing_reference(std::string_view target, std::int64_t id) {
  return fmt::format("{} {} does not exist.", target, id);
}

std::string duplicate(std::string_view type_verbose_name, std::string_view field_label, std::string_view value) {
  return fmt::format("A {} with this {} ({}) already exists.", type_verbose_name, field_label, value);
}

std::string duplicate_combination(std::string_view type_verbose_name, const std::vector<std::string>& field_labels) {
  std::string labels;
  for (std::size_t i = 0; i < field_labels.size(); ++i) {
    // The last label is joined with "and", those before it with commas: a, b, c gives "a, b and
    // c", and a single label stands alone.
    if (i > 0) labels += i + 1 == field_labels.size() ? " and " : ", ";
    labels += field_labels[i];
  }
  return fmt::format("A {} with this {} already exists.", type_verbose_name, labels);
}

}  // namespace zkcore::platform::messages
