/*
 * Lists a JSON object's members as an indented table without headers, in the object's own order,
 * leaving out the names in `skip`.
 */
#include "cli/record_view.h"

#include <algorithm>

#include "cli/table.h"

namespace zkcore::cli {

void print_members(std::ostream& out, const nlohmann::ordered_json& object,
                   std::initializer_list<std::string_view> skip) {
  Table table;
  for (const auto& [name, value] : object.items()) {
    if (std::find(skip.begin(), skip.end(), name) == skip.end()) table.add_row({"  " + name, cell_text(value)});
  }
  table.print(out);
}

}  // namespace zkcore::cli
