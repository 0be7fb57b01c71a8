#pragma once
// ConfigSaveMixin: the base of records whose configuration is pushed to
// nodes. It stores and deletes the record, builds its configuration
// documents (version 1, the legacy form, and version 2), records the
// documents last sent, and computes what changed since.
//
// A document maps each name of the record's configuration field list to its
// current value, in list order: version 1 uses get_config_update_fields()
// followed by the type's config_update_fields(), version 2 those followed by
// config_update_fields_v2(). A name is read as the type's computed attribute
// when `config_attribute` answers it, else as the stored field of that name
// ("id" is the id): references appear as ids, timestamps as ISO-8601 texts,
// JSON fields as their JSON value (see field_json.h). `expand_related` is
// accepted for callers that ask for related records to be expanded; the
// documents always carry references as ids, so it changes nothing.
//
// The recorded documents are kept in the store, keyed by the record's root
// type and id, so a record reads the same recorded documents whether it was
// loaded as its base type or as its subtype.

#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/records/user.h"

namespace zkcore::platform {

// A record's addressing cannot be described in a configuration document.
class InvalidAddressingException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A configuration change that a node cannot take as a change set: it must
// take the whole document. May carry the error that caused it.
class InvalidConfigurationException : public std::runtime_error {
 public:
  explicit InvalidConfigurationException(const std::string& message = "", std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  std::exception_ptr cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The options of a save (record.h), by the name the record types' saves
// have always taken.
using SaveArgs = SaveOptions;

// The keyword arguments of a delete: who is acting.
struct DeleteArgs {
  std::shared_ptr<User> user;
};

class ConfigSaveMixin : public Record {
 public:
  // The record's own validation; the base checks nothing.
  void clean() override {}
  // Stores the record (see save_record).
  void save(SaveArgs args = {}) override;
  // Deletes the record (see delete_record) and its recorded configuration.
  virtual void remove(DeleteArgs args = {});

  // The base's configuration field list: empty.
  virtual std::vector<std::string> get_config_update_fields() const { return {}; }
  // The type's own extra names for version 1 and version 2; empty when the
  // type declares none.
  virtual std::vector<std::string> config_update_fields() const { return {}; }
  virtual std::vector<std::string> config_update_fields_v2() const { return {}; }

  // New documents of the current values.
  virtual nlohmann::ordered_json get_config_dict_v1(bool expand_related = true) const;
  virtual nlohmann::ordered_json get_config_dict_v2(bool expand_related = true) const;

  // Records both current documents as sent. A record that cannot be
  // described in version 1 yet (InvalidAddressingException) gets no recorded
  // version 1 document.
  void save_new_configuration();
  // The documents recorded as sent; no value when none is recorded.
  std::optional<nlohmann::ordered_json> config_v1() const;
  std::optional<nlohmann::ordered_json> config_v2() const;

  // The keys whose values differ from the recorded document, with their new
  // values, in document order; the whole document when none is recorded.
  // InvalidConfigurationException when a recorded key is no longer present
  // or the value under "type" changed.
  virtual nlohmann::ordered_json get_config_changes_v1() const;
  virtual nlohmann::ordered_json get_config_changes_v2() const;

  // Takes the acting user out of a delete's arguments and returns it.
  std::shared_ptr<User> get_user(DeleteArgs& args) const;

  // The acting user held on this instance.
  std::shared_ptr<User> user_;

 protected:
  // The value of a computed attribute named in a configuration field list,
  // or no value when the type has no attribute by that name.
  virtual std::optional<nlohmann::ordered_json> config_attribute(const std::string& name) const;

 private:
  nlohmann::ordered_json document(const std::vector<std::string>& names) const;
};

// The record type that keeps the recorded documents; a host registers it
// with the types that derive from ConfigSaveMixin.
const RecordType& recorded_configuration_type();

}  // namespace zkcore::platform
