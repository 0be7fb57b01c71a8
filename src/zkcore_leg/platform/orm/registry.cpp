/*
 * Keeps pointers to record types in the order added and finds them by linear search. `add`
 * enforces the order and the unique labels that the lookups rely on. `get_model` throws for an
 * unknown name while `find` returns null, which `add` and `target_of` turn into errors of their
 * own.
 */
#include "zkcore_leg/platform/orm/registry.h"

#include <strings.h>

#include <stdexcept>

#include "zkcore_leg/platform/orm/errors.h"

namespace zkcore::platform {
namespace {

// The sizes are compared first, since `strncasecmp` alone would accept a longer name with the same
// beginning.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void Registry::add(const RecordType& type) {
  for (const RecordType* known : types_) {
    if (known == &type) return;
    if (known->app_label == type.app_label && same_name(known->name, type.name)) {
      throw std::logic_error("record type " + type.label() + " is registered twice");
    }
  }
  // Both checks throw before the push, so a refused type leaves the registry as it was.
  if (type.parent && !find(type.parent->label())) {
    throw std::logic_error("record type " + type.label() + " is registered before its parent " + type.parent->label());
  }
  types_.push_back(&type);
}

const RecordType& Registry::get_model(std::string_view app_label, std::string_view name) const {
  for (const RecordType* type : types_) {
    if (type->app_label == app_label && same_name(type->name, name)) return *type;
  }
  throw LookupError("no record type named '" + std::string(name) + "' in application '" + std::string(app_label) + "'");
}

const RecordType* Registry::find(std::string_view label) const {
  auto dot = label.find('.');
  if (dot == std::string_view::npos) return nullptr;
  for (const RecordType* type : types_) {
    if (type->app_label == label.substr(0, dot) && same_name(type->name, label.substr(dot + 1))) return type;
  }
  return nullptr;
}

const RecordType& Registry::target_of(const RecordType& owner, const Field& reference) const {
  const std::string& to = reference.options.to;
  // A bare name refers to the owner's application: "Leg" declared in a "zkcore" type becomes
  // "zkcore.Leg", while a dotted name is used as it stands.
  std::string label = to.find('.') == std::string::npos ? owner.app_label + "." + to : to;
  if (const RecordType* type = find(label)) return *type;
  throw LookupError("field " + owner.label() + "." + reference.name + " refers to " + label +
                    ", which is not registered");
}

std::vector<const RecordType*> Registry::children_of(const RecordType& type) const {
  std::vector<const RecordType*> out;
  for (const RecordType* known : types_) {
    if (known->parent == &type) out.push_back(known);
  }
  return out;
}

// Goes depth first: with children B and C, and D under B, the result is B, D, C.
std::vector<const RecordType*> Registry::descendants_of(const RecordType& type) const {
  std::vector<const RecordType*> out;
  for (const RecordType* child : children_of(type)) {
    out.push_back(child);
    for (const RecordType* grandchild : descendants_of(*child)) out.push_back(grandchild);
  }
  return out;
}

}  // namespace zkcore::platform
