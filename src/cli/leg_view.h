#pragma once
// A leg as text for people: the document of `leg show` (zkcore_leg/app/
// leg_document.h) as lines of fields and a table of both nodes' reports, and
// the rows of `leg list` as a table.

#include <nlohmann/json.hpp>
#include <ostream>

namespace zkcore::cli {

void print_leg_document(std::ostream& out, const nlohmann::ordered_json& document);
void print_leg_rows(std::ostream& out, const nlohmann::ordered_json& rows);

}  // namespace zkcore::cli
