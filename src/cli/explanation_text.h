#pragma once
// A leg's explanation (zkcore_leg/app/explanation.h) as text for people: each
// state with the rule that decided it, the settings the speed rule compared,
// and a table of the reported values it read with their ages.

#include <nlohmann/json.hpp>
#include <ostream>

namespace zkcore::cli {

void print_explanation(std::ostream& out, const nlohmann::ordered_json& explanation);

}  // namespace zkcore::cli
