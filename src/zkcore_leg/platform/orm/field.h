#pragma once
// A field of a record type, declared as data: its name, kind, options and the
// accessors that read and write the member it is bound to.
//
// Fields are declared once, in declaration order, in a record type's table
// (see record_type.h); validation, schema creation, row mapping and fixtures
// are all driven by that table. `null` is what the store allows; `blank` is
// what validation allows; they are separate, as are `editable` (offered for
// editing, and checked for null, blank and choices) and the validators (min,
// max, max length, kind checks and custom validators), which run for every
// field that holds a value.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/orm/member_codec.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class Record;
class Session;
struct RecordType;

enum class FieldKind {
  text,       // at most max_length characters
  long_text,  // no length limit
  boolean,
  nullable_boolean,        // true, false or no value
  integer,                 // 32-bit signed
  positive_integer,        // 0 to 2^31-1
  positive_small_integer,  // 0 to 32767
  big_integer,             // 64-bit signed
  floating,                // finite double
  timestamp,               // UTC, microseconds
  ip_address,              // an IPv4 or IPv6 address without prefix length
  ip_interface,            // an address with its prefix length ("192.0.2.10/24")
  json,                    // any JSON value, held as its text; no value is JSON null
  text_array,              // ordered list of texts, duplicates kept
  reference,               // the id of a record of another type
};

enum class OnDelete { cascade, protect, set_null };

// One entry of a choice list: the stored value and the label shown to people.
struct Choice {
  std::string_view value;
  std::string_view label;
};

// A validator checks a value that is present and returns a message when the
// value is refused.
using Validator = std::function<std::optional<std::string>(const Value&)>;
// A default computed when a record is created, reading the session's host.
using DefaultFunction = std::function<Value(Session&)>;

// Options, in the order designated initializers must use them.
struct FieldOptions {
  bool null = false;
  bool blank = false;
  std::optional<Value> default_value = {};
  DefaultFunction default_function = {};
  bool editable = true;
  bool unique = false;
  // An empty text is stored, and validated, as no value.
  bool empty_is_null = false;
  std::span<const Choice> choices = {};
  std::optional<double> min_value = {};
  std::optional<double> max_value = {};
  std::optional<std::size_t> max_length = {};
  // text_array: limits and names of each element.
  std::optional<std::size_t> element_max_length = {};
  std::string element_verbose_name = {};
  std::string verbose_name = {};
  std::string help_text = {};
  // reference: the target as "app_label.Name" (or "Name" in the same
  // application), what deleting the target does, and the reverse accessor.
  std::string to = {};
  OnDelete on_delete = OnDelete::cascade;
  std::string related_name = {};
  std::vector<Validator> validators = {};
};

struct Field {
  std::string name;
  FieldKind kind;
  FieldOptions options;
  Value (*get)(const Record&);
  // Takes the value by value, so that a caller that hands over a value it no
  // longer needs (a row being read) moves its text into the member.
  void (*set)(Record&, Value);
  // A reference field's: keeps a target record just read in the member,
  // when the member knows none yet (a cache, so the record is const);
  // null for other fields.
  void (*offer_target)(const Record&, std::shared_ptr<Record>) = nullptr;

  // The store column: the name, with "_id" appended for a reference.
  std::string column() const { return kind == FieldKind::reference ? name + "_id" : name; }
  // The verbose name, or the name with underscores as spaces.
  std::string label() const;
  bool has_default() const { return options.default_value.has_value() || bool(options.default_function); }
};

// Declares a field bound to the member `Member` of a record class, e.g.
// `field<&Leg::link_mode>("link_mode", FieldKind::text, {.max_length = 20})`.
template <auto Member>
Field field(std::string name, FieldKind kind, FieldOptions options = {}) {
  using Access = MemberAccess<Member>;
  return Field{std::move(name), kind, std::move(options), &Access::get, &Access::set, Access::offer_target};
}

}  // namespace zkcore::platform
