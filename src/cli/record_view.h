#pragma once
// A JSON object as text for people: lines of names and values.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

namespace zkcore::cli {

// One line per member of `object` but those in `skip`: two spaces, the name,
// and the value (see cell_text), in aligned columns.
void print_members(std::ostream& out, const nlohmann::ordered_json& object,
                   std::initializer_list<std::string_view> skip = {});

}  // namespace zkcore::cli
