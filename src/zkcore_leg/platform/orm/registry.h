#pragma once
// The registry of record types known to a host: what `get_model` answers,
// what the schema is created from, and how reference targets and subtypes are
// found. Types are added by the modules that a host loads, parents before
// their subtypes and before anything that refers to them is used. Filled
// while the host is set up; read-only (and safe to share) afterwards.

#include <string_view>
#include <vector>

#include "zkcore_leg/platform/orm/record_type.h"

namespace zkcore::platform {

class Registry {
 public:
  // Adds `type`. Adding the same type twice does nothing; another type with a
  // taken label, or a subtype before its parent, is a std::logic_error.
  void add(const RecordType& type);

  // The type named `name` (case-insensitive) of application `app_label`;
  // throws LookupError naming both.
  const RecordType& get_model(std::string_view app_label, std::string_view name) const;
  // The type for "app_label.Name" (case-insensitive name); nullptr when none.
  const RecordType* find(std::string_view label) const;
  // The target type of a reference field declared by `owner`.
  const RecordType& target_of(const RecordType& owner, const Field& reference) const;

  // Every type, in the order added.
  const std::vector<const RecordType*>& types() const { return types_; }
  // The direct subtypes of `type`, in the order added.
  std::vector<const RecordType*> children_of(const RecordType& type) const;
  // Every subtype of `type`, at any depth, parents before their children.
  std::vector<const RecordType*> descendants_of(const RecordType& type) const;

 private:
  std::vector<const RecordType*> types_;
};

}  // namespace zkcore::platform
