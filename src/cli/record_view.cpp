#include "cli/record_view.h"

#include <algorithm>

#include "cli/table.h"
#include "zkcore_leg/platform/orm/field_json.h"

namespace legctl {

nlohmann::ordered_json record_fields(const zkcore::platform::Record& record) {
  nlohmann::ordered_json out = {{"id", record.id ? nlohmann::ordered_json(*record.id) : nullptr}};
  for (const zkcore::platform::Field* field : record.type().all_fields()) {
    out[field->name] = zkcore::platform::json_of(record, *field);
  }
  return out;
}

void print_members(std::ostream& out, const nlohmann::ordered_json& object,
                   std::initializer_list<std::string_view> skip) {
  Table table;
  for (const auto& [name, value] : object.items()) {
    if (std::find(skip.begin(), skip.end(), name) == skip.end()) table.add_row({"  " + name, cell_text(value)});
  }
  table.print(out);
}

}  // namespace legctl
