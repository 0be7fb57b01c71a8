/*
 * Walks a record type's parent links to answer questions about its fields and its place among its
 * relatives. The walks start at the type itself and end where `parent` is null; `chain` reverses
 * its result so that `all_fields` lists inherited fields first.
 */
#include "zkcore_leg/platform/orm/record_type.h"

#include <algorithm>
#include <cctype>

namespace zkcore::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking the character as unsigned matters: `std::tolower` is undefined for negative values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string RecordType::table() const { return lower(app_label) + "_" + lower(name); }

std::string RecordType::child_accessor() const { return lower(name); }

std::vector<const RecordType*> RecordType::chain() const {
  std::vector<const RecordType*> out;
  for (const RecordType* type = this; type != nullptr; type = type->parent) out.push_back(type);
  std::reverse(out.begin(), out.end());
  return out;
}

const RecordType& RecordType::root() const { return parent ? parent->root() : *this; }

std::vector<const Field*> RecordType::all_fields() const {
  std::vector<const Field*> out;
  for (const RecordType* type : chain()) {
    for (const Field& field : type->fields) out.push_back(&field);
  }
  return out;
}

// Searches upwards from this type, so a field declared again in a subtype hides its parent's.
const Field* RecordType::find_field(std::string_view field_name) const {
  for (const RecordType* type = this; type != nullptr; type = type->parent) {
    for (const Field& field : type->fields) {
      if (field.name == field_name) return &field;
    }
  }
  return nullptr;
}

const RecordType& RecordType::owner_of(const Field& field) const {
  for (const RecordType* type = this; type != nullptr; type = type->parent) {
    for (const Field& own : type->fields) {
      // Compares addresses, so `field` must be the descriptor's own element; a copy matches
      // nothing and yields this type.
      if (&own == &field) return *type;
    }
  }
  return *this;
}

bool RecordType::is_a(const RecordType& other) const {
  for (const RecordType* type = this; type != nullptr; type = type->parent) {
    if (type == &other) return true;
  }
  return false;
}

}  // namespace zkcore::platform
