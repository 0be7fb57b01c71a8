/*
 * Builds a record's configuration documents, keeps the ones last sent, and works out what differs
 * between the two. document() turns a list of names into an ordered JSON object,
 * save_new_configuration() stores both versions as text in one row per record, and the
 * get_config_changes pair parses that row and compares it with fresh documents in
 * changes_between(). The stored row is the baseline: save() here does not move it, so differences
 * add up until save_new_configuration() is called.
 */
#include "zkcore_leg/platform/records/config_save.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/orm/field_json.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::platform {
namespace {

using Json = nlohmann::ordered_json;

// The documents last sent for one record.
class RecordedConfiguration : public RecordOf<RecordedConfiguration> {
 public:
  // Goes through the free function because this class is local to the file:
  // recorded_configuration_type() is how a host reaches the type to register it.
  static const RecordType& record_type() { return recorded_configuration_type(); }

  // The label of the record's root type. It is part of the key because records of different root
  // types can have the same id.
  std::string record_label;
  std::int64_t record_id = 0;
  // Each document is kept as JSON text. The two are independent: version 1 can be empty while
  // version 2 is there.
  std::optional<std::string> config_v1;
  std::optional<std::string> config_v2;
};

// The label and id pair is unique, so this matches one row at most. The id is tested first because
// it is dereferenced in the filter.
Query<RecordedConfiguration> recorded_for(const ConfigSaveMixin& record) {
  if (!record.id) throw ValueError(record.type().name + " has no recorded configuration: it was never stored");
  return RecordedConfiguration::objects(record.session())
      .filter("record_label", record.type().root().label())
      .filter("record_id", *record.id);
}

// `version` points at the member to read, so both versions share one lookup.
std::optional<Json> recorded_document(const ConfigSaveMixin& record,
                                      std::optional<std::string> RecordedConfiguration::*version) {
  auto recorded = recorded_for(record).first();
  // Two cases give no document: no row for this record, or a row whose column for this version is
  // null.
  if (!recorded || !((*recorded).*version)) return std::nullopt;
  return parse_json(*((*recorded).*version));
}

// A name in both lists stays in twice. document() then assigns the same key again, which leaves it
// at its first position.
std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// With {"id": 3, "mtu": 1500} recorded and {"id": 3, "mtu": 1400} current, the result is {"mtu":
// 1400}. When nothing changed it is an empty object, not the whole document.
Json changes_between(const ConfigSaveMixin& record, const Json& current, const std::optional<Json>& recorded) {
  if (!recorded) return current;
  // A change set can only give keys new values; it has no way to say that a key is gone, so a
  // vanished key is refused. A key whose value became null is still present and passes as a
  // change.
  for (const auto& [key, value] : recorded->items()) {
    if (!current.contains(key)) {
      throw InvalidConfigurationException(fmt::format(
          "{}: the configuration no longer holds \"{}\"; the node needs the whole document", record.str(), key));
    }
  }
  // Has to follow the loop above: `current` is const, and operator[] on a const JSON object is
  // undefined for a missing key. The loop has already shown that every recorded key, "type"
  // included, is in `current`.
  if (recorded->contains("type") && (*recorded)["type"] != current["type"]) {
    throw InvalidConfigurationException(
        fmt::format("{}: its type changed from {} to {}; the node needs the whole document", record.str(),
                    (*recorded)["type"].dump(), current["type"].dump()));
  }
  Json changes = Json::object();
  for (const auto& [key, value] : current.items()) {
    // contains() comes first for the same reason: the lookup in the const recorded document is
    // valid only for a key it holds. A key that is new in `current` counts as changed.
    if (!recorded->contains(key) || (*recorded)[key] != value) changes[key] = value;
  }
  return changes;
}

// The version 1 document as recorded, or no value when the record cannot be
// described in version 1 yet (an interface leg before its first usable
// addressing): then nothing is recorded for version 1, and the next changes
// are the whole document.
std::optional<std::string> recordable_v1(const ConfigSaveMixin& record) {
  // Only the addressing error means "not yet"; any other exception passes through and stops the
  // recording.
  try {
    return record.get_config_dict_v1().dump();
  } catch (const InvalidAddressingException&) {
    return std::nullopt;
  }
}

}  // namespace

// The row names its record by label and number, not by a reference, so the store cannot cascade to
// it and ConfigSaveMixin::remove() deletes it itself. The unique pair is what ON CONFLICT in
// save_new_configuration() relies on.
const RecordType& recorded_configuration_type() {
  static const RecordType type = define_record_type<RecordedConfiguration>({
      .app_label = "zkconfig",
      .name = "RecordedConfiguration",
      .verbose_name = "recorded configuration",
      .fields =
          {
              field<&RecordedConfiguration::record_label>("record_label", FieldKind::text, {.max_length = 200}),
              field<&RecordedConfiguration::record_id>("record_id", FieldKind::big_integer),
              // Kept as text, not as a JSON column: PostgreSQL's jsonb would
              // reorder the keys, and a document's order is part of it.
              field<&RecordedConfiguration::config_v1>("config_v1", FieldKind::long_text, {.null = true}),
              field<&RecordedConfiguration::config_v2>("config_v2", FieldKind::long_text, {.null = true}),
          },
      .unique_together = {{"record_label", "record_id"}},
  });
  return type;
}

void ConfigSaveMixin::save(SaveArgs args) { save_record(*this, args); }

// By value, as the overrides take the arguments to consume them.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void ConfigSaveMixin::remove(DeleteArgs) {
  auto remove_with_configuration = [&] {
    delete_record(*this);
    // Runs after the record's own delete and still needs its id: recorded_for() throws when the
    // instance has none.
    recorded_for(*this).remove();
  };
  // Both deletes must take effect together. Inside a caller's transaction its commit or rollback
  // covers them; otherwise one is opened here, so a failure in the second delete undoes the first.
  if (session().in_transaction()) {
    remove_with_configuration();
  } else {
    session().atomic(remove_with_configuration);
  }
}

Json ConfigSaveMixin::get_config_dict_v1(bool) const {
  return document(concatenated(get_config_update_fields(), config_update_fields()));
}

// Leaves out config_update_fields(): the versions share only the base list. With base names a,
// extra names b for version 1 and c for version 2, the documents hold a, b and a, c.
Json ConfigSaveMixin::get_config_dict_v2(bool) const {
  return document(concatenated(get_config_update_fields(), config_update_fields_v2()));
}

// One statement, whether a configuration was recorded before or not: a save
// pays a round trip for every statement, and looking first would cost one
// more.
void ConfigSaveMixin::save_new_configuration() {
  if (!id) throw ValueError(type().name + " has no recorded configuration: it was never stored");
  const std::optional<std::string> v1 = recordable_v1(*this);
  // Unlike version 1, a failure here is not absorbed. Both documents are built before the
  // statement runs, so an exception leaves the earlier row as it was.
  const std::string v2 = get_config_dict_v2().dump();
  // Both columns are overwritten, also with null: when version 1 cannot be described now, an older
  // version 1 document is dropped, not kept beside the newer version 2.
  session().connection().execute(
      fmt::format("INSERT INTO {} (record_label, record_id, config_v1, config_v2) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (record_label, record_id) "
                  "DO UPDATE SET config_v1 = excluded.config_v1, config_v2 = excluded.config_v2",
                  recorded_configuration_type().table()),
      {type().root().label(), *id, v1 ? Value{*v1} : Value{}, v2});
}

std::optional<Json> ConfigSaveMixin::config_v1() const {
  return recorded_document(*this, &RecordedConfiguration::config_v1);
}

std::optional<Json> ConfigSaveMixin::config_v2() const {
  return recorded_document(*this, &RecordedConfiguration::config_v2);
}

// An InvalidAddressingException from building the current document reaches the caller here; only
// save_new_configuration() turns it into "nothing recorded".
Json ConfigSaveMixin::get_config_changes_v1() const {
  return changes_between(*this, get_config_dict_v1(), config_v1());
}

Json ConfigSaveMixin::get_config_changes_v2() const {
  return changes_between(*this, get_config_dict_v2(), config_v2());
}

// Empties `args.user`, so a second call on the same arguments returns null. The instance's `user_`
// is not touched.
std::shared_ptr<User> ConfigSaveMixin::get_user(DeleteArgs& args) const { return std::exchange(args.user, nullptr); }

std::optional<Json> ConfigSaveMixin::config_attribute(const std::string&) const { return std::nullopt; }

Json ConfigSaveMixin::document(const std::vector<std::string>& names) const {
  Json out = Json::object();
  for (const std::string& name : names) {
    // Computed attributes are asked first, so a type can override how a stored field, or even
    // "id", appears in its documents.
    if (auto attribute = config_attribute(name)) {
      out[name] = std::move(*attribute);
    } else if (name == "id" || name == "pk") {
      // A record that was never stored gets null here, so the key is present either way.
      out[name] = id ? Json(*id) : Json(nullptr);
    } else if (const Field* field = type().find_field(name)) {
      out[name] = json_of(*this, *field);
    } else {
      // An unknown name fails the whole document instead of being left out, so a misspelled entry
      // in a field list shows up at once.
      throw LookupError(fmt::format("{} has no configuration value named \"{}\"", type().label(), name));
    }
  }
  return out;
}

}  // namespace zkcore::platform
