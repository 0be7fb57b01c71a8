#include "zkcore_leg/platform/orm/fixtures.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "zkcore_leg/platform/orm/field_json.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/messages.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace zkcore::platform {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> placed_messages(const std::string& where, const ValidationError& reason) {
  std::vector<std::string> out;
  for (const auto& message : reason.messages()) out.push_back(where + ": " + message);
  for (const auto& [field, messages] : reason.fields()) {
    for (const auto& message : messages) out.push_back(where + ": " + field + ": " + message);
  }
  return out;
}

// Where a fixture entry came from, completed as the entry is read.
struct Place {
  std::string file;
  std::size_t index = 0;
  const RecordType* type = nullptr;
  std::optional<std::int64_t> pk;

  std::string text() const {
    std::string out = file + ": record " + std::to_string(index);
    if (type) out += " (" + type->label() + (pk ? " pk " + std::to_string(*pk) : "") + ")";
    return out;
  }
};

struct LoadedRecord {
  Place place;
  std::unique_ptr<Record> record;
};

// ---- loading ----

// A fixture holds its records' JSON field values three levels down: in the
// list, in a record, in its "fields".
constexpr std::size_t kEnvelopeDepth = 3;

// The error for a document nested deeper than its JSON fields may be: named
// by record, and field where the nesting is in a field's value.
FixtureError too_deep_error(const std::string& file, const std::string& text, const JsonTextError& e) {
  const std::vector<std::string>& path = e.path();
  bool list = text.find_first_not_of(" \t\r\n") == text.find('[');
  if (path.empty() || !list) return FixtureError(file, ValidationError("not valid JSON: " + std::string(e.what())));
  Place place{.file = file, .index = std::stoul(path[0]), .type = nullptr, .pk = std::nullopt};
  if (path.size() >= kEnvelopeDepth && path[1] == "fields") {
    return FixtureError(place.text(),
                        ValidationError(path[2], messages::too_deep(kMaxJsonDepth, e.line(), e.column())));
  }
  return FixtureError(place.text(), ValidationError("not valid JSON: " + std::string(e.what())));
}

Json read_document(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FixtureError(file, ValidationError("cannot be read: " + std::string(std::strerror(errno))));
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = std::move(read).str();
  try {
    return parse_json(text, kMaxJsonDepth + kEnvelopeDepth);
  } catch (const JsonTextError& e) {
    if (e.too_deep()) throw too_deep_error(file, text, e);
    throw FixtureError(file, ValidationError("not valid JSON: " + std::string(e.what())));
  }
}

void set_fields(Record& record, const Json& fields) {
  const RecordType& type = record.type();
  ValidationErrors errors;
  for (const auto& [name, value] : fields.items()) {
    const Field* field = type.find_field(name);
    if (!field) {
      errors.add(name, "unknown field of " + type.label());
      continue;
    }
    try {
      field->set(record, value_of(*field, value));
    } catch (const std::invalid_argument& e) {
      // With a null value only the member's refusal of no value can throw.
      errors.add(name, value.is_null() ? "this field cannot be null" : e.what());
    }
  }
  errors.raise_if_any();
}

// The fields an entry sets: the record takes no default for them (a default
// function may create a record that the fixture holds further on, as a new
// leg's speeds create the settings record).
std::vector<const Field*> given_fields(const RecordType& type, const Json& fields) {
  std::vector<const Field*> given;
  for (const auto& [name, value] : fields.items()) {
    if (const Field* field = type.find_field(name)) given.push_back(field);
  }
  return given;
}

const RecordType& model_of(const Registry& registry, const Json& entry) {
  auto model = entry.find("model");
  if (model == entry.end() || !model->is_string()) throw ValidationError("\"model\" is missing or not a string");
  const auto& label = model->get_ref<const std::string&>();
  const RecordType* type = registry.find(label);
  if (!type) throw ValidationError("unknown model \"" + label + "\"");
  return *type;
}

std::optional<std::int64_t> pk_of(const Json& entry) {
  auto pk = entry.find("pk");
  if (pk == entry.end() || pk->is_null()) return std::nullopt;
  try {
    return integer_of(*pk);
  } catch (const std::invalid_argument& e) {
    throw ValidationError("pk", e.what());
  }
}

// The field checks of a record's own values, before it is stored: a value
// the store would refuse (a text longer than its column) is then reported
// against its field. References wait for the whole-record validation once
// every record is stored, since they may point at records stored later.
void check_own_values(Session& session, const Record& record) {
  ValidationErrors errors;
  for (const RecordType* owner : record.type().chain()) {
    for (const Field& field : owner->fields) {
      if (field.kind != FieldKind::reference) clean_field(session, *owner, field, field.get(record), errors);
    }
  }
  errors.raise_if_any();
}

// Makes the record of one fixture entry and stores it, completing `place` as
// it learns the model and id. Throws ValidationError or IntegrityError.
std::unique_ptr<Record> store_entry(Session& session, const Json& entry, Place& place) {
  if (!entry.is_object()) throw ValidationError("expected an object, got " + json_kind(entry));
  for (const auto& [key, value] : entry.items()) {
    if (key != "model" && key != "pk" && key != "fields") throw ValidationError("unknown key \"" + key + "\"");
  }
  place.type = &model_of(session.registry(), entry);
  place.pk = pk_of(entry);
  auto fields = entry.find("fields");
  if (fields == entry.end() || !fields->is_object()) throw ValidationError("\"fields\" is missing or not an object");

  std::unique_ptr<Record> record = create_record(session, *place.type, given_fields(*place.type, *fields));
  record->id = place.pk;
  set_fields(*record, *fields);
  check_own_values(session, *record);
  save_record(*record);  // a stored record of the same pk is replaced
  return record;
}

std::string refusal(const IntegrityError& e) {
  if (e.constraint().empty()) return std::string("the store refused the record: ") + e.what();
  return "the store refused the record (constraint " + e.constraint() + ")";
}

void store_document(Session& session, const std::string& file, std::vector<LoadedRecord>& loaded) {
  Json document = read_document(file);
  if (!document.is_array()) {
    throw FixtureError(file, ValidationError("expected a list of records, got " + json_kind(document)));
  }
  for (std::size_t index = 0; index < document.size(); ++index) {
    Place place{.file = file, .index = index, .type = nullptr, .pk = std::nullopt};
    try {
      std::unique_ptr<Record> record = store_entry(session, document[index], place);
      loaded.push_back({std::move(place), std::move(record)});
    } catch (const ValidationError& e) {
      throw FixtureError(place.text(), e);
    } catch (const IntegrityError& e) {
      throw FixtureError(place.text(), ValidationError(refusal(e)));
    }
  }
}

// Records refer to records stored after them: their foreign keys are checked
// when the transaction commits, not statement by statement.
void defer_foreign_keys(Session& session) {
  Connection& connection = session.connection();
  connection.execute(connection.sql().defer_foreign_keys());
}

void validate_all(std::vector<LoadedRecord>& loaded) {
  for (LoadedRecord& entry : loaded) {
    entry.place.pk = entry.record->id;
    try {
      full_clean(*entry.record);
    } catch (const ValidationError& e) {
      throw FixtureError(entry.place.text(), e);
    }
  }
}

// ---- dumping ----

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Json entry_of(const Record& record, const RecordType& type, std::vector<std::string>* damaged) {
  Json fields = Json::object();
  for (const Field* field : type.all_fields()) fields[field->name] = json_of(record, *field, damaged);
  return Json{{"model", type.app_label + "." + lower(type.name)}, {"pk", *record.id}, {"fields", std::move(fields)}};
}

std::vector<const RecordType*> requested_types(const Registry& registry, const std::vector<std::string>& labels) {
  std::vector<const RecordType*> types = creation_order(registry);
  if (labels.empty()) return types;
  std::set<const RecordType*> wanted;
  for (const std::string& label : labels) {
    const RecordType* type = registry.find(label);
    if (!type) throw LookupError("no record type named \"" + label + "\" (expected app_label.Name)");
    wanted.insert(type);
  }
  std::erase_if(types, [&](const RecordType* type) { return !wanted.contains(type); });
  return types;
}

// Whether `record`, read as `type`, is dumped instead as one of the dumped
// subtypes of `type` that it belongs to.
bool dumped_as_subtype(const Record& record, const RecordType& type, const std::vector<const RecordType*>& types) {
  return std::any_of(types.begin(), types.end(), [&](const RecordType* other) {
    return other != &type && other->is_a(type) && record.type().is_a(*other);
  });
}

// Hands each dumped entry to `take`, in the document's order, reading `chunk`
// records at a time; stops when `take` returns false.
void each_entry(Session& session, const std::vector<std::string>& labels, std::vector<std::string>* damaged,
                std::size_t chunk, const std::function<bool(const Json&)>& take) {
  std::vector<const RecordType*> types = requested_types(session.registry(), labels);
  bool going = true;
  for (const RecordType* type : types) {
    QuerySet(session, *type).select_subclasses().each_chunk(chunk, [&](std::vector<std::unique_ptr<Record>>& records) {
      for (const auto& record : records) {
        if (going && !dumped_as_subtype(*record, *type, types)) going = take(entry_of(*record, *type, damaged));
      }
      return going;
    });
    if (!going) return;
  }
}

// Writes `text` with every line after its first indented by two spaces: an
// entry's own text placed one level into the list. A line break in a JSON
// text is always structure (a string holds its breaks escaped).
void write_indented(std::ostream& out, std::string_view text) {
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out << text.substr(start);
      return;
    }
    out << text.substr(start, end + 1 - start) << "  ";
    start = end + 1;
  }
}

}  // namespace

FixtureError::FixtureError(std::string where, ValidationError reason)
    : ValidationError(placed_messages(where, reason), reason.fields()),
      where_(std::move(where)),
      reason_(std::move(reason)),
      summary_(join(messages(), "; ")) {}

LoadReport load_fixtures(Session& session, const std::vector<std::string>& files) {
  std::vector<LoadedRecord> loaded;
  Atomic transaction(session.transactions());
  defer_foreign_keys(session);
  for (const std::string& file : files) store_document(session, file, loaded);
  validate_all(loaded);
  transaction.commit();
  return {.files = files.size(), .records = loaded.size()};
}

nlohmann::ordered_json dump_fixtures(Session& session, const std::vector<std::string>& labels,
                                     std::vector<std::string>* damaged) {
  Json document = Json::array();
  each_entry(session, labels, damaged, kDumpChunkRecords, [&](const Json& entry) {
    document.push_back(entry);
    return true;
  });
  return document;
}

void write_fixtures(Session& session, const std::vector<std::string>& labels, std::ostream& out,
                    std::vector<std::string>* damaged, std::size_t chunk) {
  bool first = true;
  each_entry(session, labels, damaged, chunk, [&](const Json& entry) {
    out << (first ? "[\n  " : ",\n  ");
    first = false;
    write_indented(out, entry.dump(2, ' ', false, Json::error_handler_t::replace));
    return static_cast<bool>(out);
  });
  out << (first ? "[]\n" : "\n]\n");
}

}  // namespace zkcore::platform
