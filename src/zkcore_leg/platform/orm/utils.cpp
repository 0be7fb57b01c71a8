/*
 * Holds three independent, stateless helpers for field values: a check digit validator, an empty
 * list default and a filter for subnormal numbers.
 */
#include "zkcore_leg/platform/orm/utils.h"

#include <cmath>
#include <string>

namespace zkcore::platform {

std::optional<std::string> luhn_validator(const Value& value) {
  const std::string& text = as_text(value);
  // Without the empty test, a text of no digits would sum to 0 and pass.
  bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  int sum = 0;
  for (std::size_t i = 0; digits_only && i < text.size(); ++i) {
    int digit = text[text.size() - 1 - i] - '0';
    // Counted from the right, so the check digit is never doubled; 7 doubles to 14 and adds 5.
    if (i % 2 == 1) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
    sum += digit;
  }
  if (digits_only && sum % 10 == 0) return std::nullopt;
  return "\"" + text + "\" fails the Luhn check digit test.";
}

Value empty_list(Session&) { return TextArray{}; }

std::optional<double> handle_denormal(std::optional<double> value) {
  if (value && std::fpclassify(*value) == FP_SUBNORMAL) return 0.0;
  return value;
}

}  // namespace zkcore::platform
