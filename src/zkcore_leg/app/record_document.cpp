/*
 * Builds a JSON object with the id first and one key per field after it; a record without an id
 * shows null there.
 */
#include "zkcore_leg/app/record_document.h"

#include "zkcore_leg/platform/orm/field_json.h"

namespace zkcore::app {

nlohmann::ordered_json record_fields(const zkcore::platform::Record& record) {
  nlohmann::ordered_json out = {{"id", record.id ? nlohmann::ordered_json(*record.id) : nullptr}};
  for (const zkcore::platform::Field* field : record.type().all_fields()) {
    out[field->name] = zkcore::platform::json_of(record, *field);
  }
  return out;
}

}  // namespace zkcore::app
