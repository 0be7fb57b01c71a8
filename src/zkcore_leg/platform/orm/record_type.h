#pragma once
// The descriptor of a record type: its name, table, parent type, fields in
// declaration order, default ordering, permissions and uniqueness. One static
// instance per type; its address is the type's identity (the signal sender,
// what `get_model` returns, what `leg_class()` answers).
//
// A subtype (table-per-type inheritance) names its `parent`: its rows extend
// the parent's rows one to one and share their id, and it inherits the
// parent's fields. Immutable after definition, so safe to share by threads.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/orm/field.h"

namespace zkcore::platform {

class Record;

struct Permission {
  std::string codename;
  std::string name;
};

struct RecordType {
  std::string app_label;
  std::string name;
  std::string verbose_name;
  const RecordType* parent = nullptr;
  std::vector<Field> fields;
  // Field names, "-" in front for descending; empty: no default order.
  std::vector<std::string> ordering = {};
  std::vector<Permission> permissions = {};
  std::vector<std::vector<std::string>> unique_together = {};

  // Set by define_record_type.
  std::unique_ptr<Record> (*make)() = nullptr;
  // The same as a shared record, with its owner count in the same allocation.
  std::shared_ptr<Record> (*make_shared)() = nullptr;
  void (*throw_does_not_exist)(const std::string& message) = nullptr;

  // "zkcore_leg": the application label and the lower-case name.
  std::string table() const;
  // "zkcore.Leg"
  std::string label() const { return app_label + "." + name; }
  // The accessor by which a parent record reaches this subtype ("interfaceleg").
  std::string child_accessor() const;
  // The types whose tables hold this type's rows: the root first, this last.
  std::vector<const RecordType*> chain() const;
  const RecordType& root() const;
  // Every field of the chain, parents' first, in declaration order.
  std::vector<const Field*> all_fields() const;
  // The field named `name` of this type or a parent; nullptr when none.
  const Field* find_field(std::string_view name) const;
  // The type in the chain that declares `field`.
  const RecordType& owner_of(const Field& field) const;
  // Whether this type is `other` or one of its subtypes.
  bool is_a(const RecordType& other) const;
};

// Completes a descriptor for the record class T (which must be default
// constructible and declare `DoesNotExist`).
template <class T>
RecordType define_record_type(RecordType type) {
  type.make = []() -> std::unique_ptr<Record> { return std::make_unique<T>(); };
  type.make_shared = []() -> std::shared_ptr<Record> { return std::make_shared<T>(); };
  type.throw_does_not_exist = [](const std::string& message) { throw typename T::DoesNotExist(message); };
  return type;
}

}  // namespace zkcore::platform
