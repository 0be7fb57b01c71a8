#pragma once
// The wording of the record layer's validation messages: one wording per
// rule, each naming the limit or the offending value.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/orm/field.h"

namespace zkcore::platform {
class JsonTextError;
}

namespace zkcore::platform::messages {

std::string required();
std::string blank();
std::string not_a_choice(std::string_view value, std::span<const Choice> choices);
std::string too_long(std::size_t limit, std::size_t length);
std::string below_minimum(double minimum);
std::string above_maximum(double maximum);
std::string not_finite(double value);
std::string not_an_ip_address(std::string_view text);
std::string not_an_ip_interface(std::string_view text);
std::string not_json(std::string_view reason);
std::string too_deep(std::size_t limit, std::size_t line, std::size_t column);
// not_json or too_deep, as `error` says.
std::string json_refused(const JsonTextError& error);
std::string timestamp_out_of_range(Timestamp value);
std::string not_utf8();
std::string holds_nul();
std::string element(std::string_view element_label, std::size_t position, std::string_view message);
std::string missing_reference(std::string_view target, std::int64_t id);
std::string duplicate(std::string_view type_verbose_name, std::string_view field_label, std::string_view value);
std::string duplicate_combination(std::string_view type_verbose_name, const std::vector<std::string>& field_labels);

}  // namespace zkcore::platform::messages
