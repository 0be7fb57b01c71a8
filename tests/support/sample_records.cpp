/*
 * Describes a set of record types under the "samples" label that between them use many field kinds
 * and options, a three-level parent chain and references. Each record_type() builds its
 * description on the first call and returns the same object from then on, so its address can serve
 * as a parent link or be handed to a registry. register_samples() adds them to a host together
 * with two platform types. A process-wide counter records how often the computed default of
 * Sample's `count` runs.
 */
#include "support/sample_records.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/orm/field.h"

namespace test_support {
namespace {

using zkcore::platform::field;
using zkcore::platform::FieldKind;

constexpr zkcore::platform::Choice kCodes[] = {{"alpha", "Alpha"}, {"beta", "Beta"}, {"gamma", "Gamma"}};

// A validator: no value means the text is accepted, otherwise the string returned is the
// complaint. "12a4" is refused because of the "a"; an empty text passes, as it holds no character
// outside the set.
std::optional<std::string> digits_only(const zkcore::platform::Value& value) {
  const std::string& text = zkcore::platform::as_text(value);
  if (text.find_first_not_of("0123456789") == std::string::npos) return std::nullopt;
  return "\"" + text + "\" holds characters other than digits";
}

// Atomic because defaults may be computed on several threads at once.
std::atomic<int> count_defaults_computed = 0;

}  // namespace

// The count runs on through the whole process and is not reset here, so a test should compare
// readings taken before and after the step it checks.
int sample_count_defaults_computed() { return count_defaults_computed.load(); }

// The function-local static is initialised once, on the first call, even when threads race for it;
// this holds for each record_type() below.
const RecordType& Owner::record_type() {
  static const RecordType type = zkcore::platform::define_record_type<Owner>({
      .app_label = "samples",
      .name = "Owner",
      .verbose_name = "owner",
      .fields = {field<&Owner::name>("name", FieldKind::text, {.max_length = 50})},
      .ordering = {"name"},
  });
  return type;
}

// Unlike Owner, this type declares no ordering, so tests should not count on the order in which
// groups come back.
const RecordType& Group::record_type() {
  static const RecordType type = zkcore::platform::define_record_type<Group>({
      .app_label = "samples",
      .name = "Group",
      .verbose_name = "group",
      .fields = {field<&Group::name>("name", FieldKind::text, {.max_length = 50})},
  });
  return type;
}

// Two samples left at their defaults clash twice: both have code "alpha", which is unique, and
// both have count 10 with slot 0, a pair that is unique together. A test that stores several must
// vary `code` and one of the pair. `owner` is neither nullable nor given a default, so it needs an
// Owner, while `group` may stay null. `serial` is unique too, but empty text becomes null there,
// and SQL unique constraints let nulls repeat. The two references also show both ways to name a
// target, "Owner" and "samples.Group".
const RecordType& Sample::record_type() {
  static const RecordType
      type =
          zkcore::platform::define_record_type<Sample>(
              {
                  .app_label = "samples",
                  .name = "Sample",
                  .verbose_name = "sample",
                  .fields =
                      {
                          field<&Sample::code>(
                              "code", FieldKind::text,
                              {.default_value = "alpha", .unique = true, .choices = kCodes, .max_length = 8}),
                          field<&Sample::note>("note", FieldKind::text, {.blank = true, .max_length = 20}),
                          field<&Sample::serial>("serial", FieldKind::text,
                                                 {.null = true,
                                                  .blank = true,
                                                  .unique = true,
                                                  .empty_is_null = true,
                                                  .max_length = 30,
                                                  .verbose_name = "serial number",
                                                  .validators = {digits_only}}),
                          field<&Sample::body>("body", FieldKind::long_text, {.blank = true}),
                          field<&Sample::flag>("flag", FieldKind::boolean, {.default_value = false}),
                          field<&Sample::maybe>("maybe", FieldKind::nullable_boolean, {.null = true, .blank = true}),
                          field<
                              &Sample::
                                  count>("count", FieldKind::integer,
                                         {.default_function =
                                              [](zkcore::platform::Session&) {
                                                // Counted on each call, so a test can tell whether a
                                                // default was really computed or the value came from
                                                // elsewhere.
                                                ++count_defaults_computed;
                                                // Lies within the field's own range of 1 to 100, so
                                                // the default passes the limits declared below.
                                                return zkcore::platform::Value{10};
                                              },
                                          .min_value = 1,
                                          .max_value = 100}),
                          field<&Sample::priority>("priority", FieldKind::positive_integer, {.default_value = 0}),
                          field<&Sample::mtu>("mtu", FieldKind::positive_small_integer,
                                              {.null = true, .blank = true, .min_value = 576, .max_value = 1500}),
                          field<&Sample::big>("big", FieldKind::big_integer, {.default_value = 0}),
                          field<&Sample::ratio>("ratio", FieldKind::floating,
                                                {.default_value = 0.0, .min_value = 0, .max_value = 99}),
                          field<&Sample::seen>("seen", FieldKind::timestamp, {.null = true, .editable = false}),
                          field<&Sample::address>("address", FieldKind::ip_address, {.null = true, .blank = true}),
                          field<&Sample::network>("network", FieldKind::ip_interface, {.null = true, .blank = true}),
                          field<&Sample::doc>("doc", FieldKind::json, {.editable = false}),
                          field<&Sample::tags>("tags", FieldKind::text_array,
                                               {.blank = true, .element_max_length = 4, .element_verbose_name = "Tag"}),
                          field<&Sample::owner>(
                              "owner",
                              FieldKind::reference, {.to = "Owner", .on_delete = zkcore::platform::OnDelete::protect}),
                          field<&Sample::group>(
                              "group",
                              FieldKind::reference, {.null = true, .blank = true, .to = "samples.Group"}),
                          field<&Sample::slot>("slot", FieldKind::integer, {.default_value = 0}),
                      },
                  .ordering = {"id"},
                  .unique_together = {{"count", "slot"}},
              });
  return type;
}

// The root of the parent chain. Its label may be blank, so a record of this type needs no values
// from the test.
const RecordType& Base::record_type() {
  static const RecordType type = zkcore::platform::define_record_type<Base>({
      .app_label = "samples",
      .name = "Base",
      .verbose_name = "base",
      .fields = {field<&Base::label>("label", FieldKind::text, {.blank = true, .max_length = 40})},
      .ordering = {"id"},
  });
  return type;
}

// Asking for Base's type inside the initialiser builds the parent first, whichever type is asked
// for first, and also means the parent is destroyed later than this one.
const RecordType& Middle::record_type() {
  static const RecordType type = zkcore::platform::define_record_type<Middle>({
      .app_label = "samples",
      .name = "Middle",
      .verbose_name = "middle",
      .parent = &Base::record_type(),
      .fields = {field<&Middle::level>("level", FieldKind::integer, {.default_value = 1})},
  });
  return type;
}

// Two parent links deep: Leaf to Middle to Base. `level` defaults to 1 and `label` may be blank,
// but `colour` has neither a default nor leave to be blank, so tests have to set it.
const RecordType& Leaf::record_type() {
  static const RecordType type = zkcore::platform::define_record_type<Leaf>({
      .app_label = "samples",
      .name = "Leaf",
      .verbose_name = "leaf",
      .parent = &Middle::record_type(),
      .fields = {field<&Leaf::colour>("colour", FieldKind::text, {.max_length = 10})},
  });
  return type;
}

// None of the three fields has a default or may be null, so a test sets them all.
const RecordType& Widget::record_type() {
  static const RecordType type = zkcore::platform::define_record_type<Widget>({
      .app_label = "samples",
      .name = "Widget",
      .verbose_name = "widget",
      .fields =
          {
              field<&Widget::name>("name", FieldKind::text, {.max_length = 20}),
              field<&Widget::port>("port", FieldKind::integer),
              field<&Widget::mode>("mode", FieldKind::text, {.max_length = 10}),
          },
  });
  return type;
}

// Answers for "type" with `type_text`, a member that is not among the fields declared above. Other
// names give no value, which a caller can tell apart from an attribute that is present but empty.
std::optional<nlohmann::ordered_json> Widget::config_attribute(const std::string& attribute) const {
  if (attribute == "type") return type_text;
  return std::nullopt;
}

// Targets and parents come before the types that use them: Owner and Group before Sample, Base
// before Middle before Leaf. Keep that order when adding a type.
void register_samples(zkcore::platform::Host& host) {
  for (const RecordType* type :
       {&zkcore::platform::User::record_type(), &zkcore::platform::recorded_configuration_type(),
        &Widget::record_type(), &Owner::record_type(), &Group::record_type(), &Sample::record_type(),
        &Base::record_type(), &Middle::record_type(), &Leaf::record_type()}) {
    host.registry().add(*type);
  }
}

}  // namespace test_support
