/*
 * Turns FIELD=VALUE arguments into typed values, sets them on a record and validates it.
 * parse_assignments checks each argument and has value_of read its text by the field's kind; a
 * value that cannot be read goes into Assignments::unreadable instead of stopping the run.
 * assign_fields and validate then work on that same object, in this order, because assign_fields
 * can still add messages that validate has to report. InputError ends the parsing at once, while
 * std::invalid_argument stands for one bad value.
 */
#include "zkcore_leg/app/field_assignments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/time_input.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/messages.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/services/closest_name.h"

namespace zkcore::app {
namespace {

using zkcore::platform::FieldKind;
using zkcore::platform::Value;

// Works byte by byte; the unsigned char parameter keeps bytes above 127 from reaching std::tolower
// as negative numbers, for which its behavior is undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Reads the whole text as one number, whatever the locale. std::from_chars takes neither leading
// blanks nor a "+", so " 5" and "+5" are refused just as "5x" is. `wanted` completes the message:
// "5x" is not an integer.
template <class Number>
Number number_of(std::string_view text, const char* wanted) {
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Tested before the check for leftovers, so that a number too big for its type is reported as
  // such: 9223372036854775808 is one past the largest std::int64_t.
  if (error == std::errc::result_out_of_range)
    throw std::invalid_argument("\"" + std::string(text) + "\" is out of range");
  // from_chars stops at the first character it cannot use: "12ab" gives 12 without an error and
  // leaves `end` at the "a". Comparing `end` with the end of the text is what refuses the rest.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("\"" + std::string(text) + "\" is not " + wanted);
  }
  return number;
}

bool boolean_of(std::string_view text) {
  const std::string word = lower(text);
  if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
  if (word == "false" || word == "no" || word == "off" || word == "0") return false;
  throw std::invalid_argument("\"" + std::string(text) + "\" is not true or false");
}

// Splits at each comma and keeps empty elements: "4g,,5g" gives three, the middle one empty, and
// "4g," ends with an empty one. Blanks around an element stay in it. The early return is needed
// because the loop would make one empty element of an empty text.
zkcore::platform::TextArray elements_of(std::string_view text) {
  zkcore::platform::TextArray out;
  if (text.empty()) return out;
  while (true) {
    std::size_t comma = text.find(',');
    // Without a comma this is substr(0, npos), all that is left, so the last element needs no case
    // of its own.
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// The value of `text` for `field`; std::invalid_argument with the reason when
// it cannot be read as the field's kind.
Value value_of(const zkcore::platform::Field& field, std::string_view text, const zkcore::platform::Clock& clock) {
  // An empty text is settled in three steps: no value where the field allows null, then the empty
  // text or list for the kinds just below, then "required" for the rest. The order matters: a text
  // field that allows null gets no value rather than "".
  if (text.empty() && field.options.null) return Value{};
  switch (field.kind) {
    case FieldKind::text:
    case FieldKind::long_text:
    case FieldKind::ip_address:
    case FieldKind::ip_interface:
      return std::string(text);
    case FieldKind::text_array:
      return elements_of(text);
    default:
      break;
  }
  // The readers below never see an empty text, so the user learns that the field is required, not
  // that "" is not an integer.
  if (text.empty()) throw std::invalid_argument(zkcore::platform::messages::required());
  switch (field.kind) {
    case FieldKind::boolean:
    case FieldKind::nullable_boolean:
      return boolean_of(text);
    case FieldKind::integer:
    case FieldKind::positive_integer:
    case FieldKind::positive_small_integer:
    case FieldKind::big_integer:
      return number_of<std::int64_t>(text, "an integer");
    case FieldKind::reference:
      return number_of<std::int64_t>(text, "an id (an integer)");
    case FieldKind::floating:
      return number_of<double>(text, "a number");
    case FieldKind::timestamp:
      return time_value(text, clock);
    case FieldKind::json:
      try {
        // The value is the JSON as text: parsing checks it, and dump() writes it out again in
        // compact form, without the blanks typed between members.
        return zkcore::platform::parse_json(text).dump();
      } catch (const zkcore::platform::JsonTextError& e) {
        throw std::invalid_argument(zkcore::platform::messages::json_refused(e));
      }
    default:
      // A kind missing from this switch is a gap in the program, not bad input. std::logic_error
      // is the base of std::invalid_argument, so the catch in parse_assignments does not take it
      // for a field's message.
      throw std::logic_error("field " + field.name + " has a kind legctl cannot read");
  }
}

// Asks the command's own `refusal` about each field, so the list offers just the fields that this
// command accepts.
std::string settable_fields(const zkcore::platform::RecordType& type, const Refusal& refusal) {
  std::vector<std::string> names;
  for (const zkcore::platform::Field* field : type.all_fields()) {
    if (!refusal(*field)) names.push_back(field->name);
  }
  return zkcore::platform::join(names);
}

// "unknown field "bnd" of interface leg; did you mean "bond"?", or with the
// fields to choose from when none is close.
std::string unknown_field_message(const zkcore::platform::RecordType& type, const std::string& name,
                                  const Refusal& refusal) {
  // Views into the descriptors' names. Refused fields are left out, so the hint cannot send the
  // user to a field that would be refused next.
  std::vector<std::string_view> names;
  for (const zkcore::platform::Field* field : type.all_fields()) {
    if (!refusal(*field)) names.emplace_back(field->name);
  }
  std::string message = "unknown field \"" + name + "\" of " + type.verbose_name;
  if (std::optional<std::string> closest = zkcore::platform::closest_name(name, names)) {
    return message + "; did you mean \"" + *closest + "\"?";
  }
  return message + " (fields: " + settable_fields(type, refusal) + ")";
}

}  // namespace

// Each argument is checked for form, then name, permission and repetition, and only then is its
// value read. A bad value for a field that may not be set is therefore reported as the refusal.
Assignments parse_assignments(const zkcore::platform::RecordType& type, const std::vector<std::string>& arguments,
                              const Refusal& refusal, const zkcore::platform::Clock& clock) {
  Assignments out;
  std::set<std::string> given;
  for (const std::string& argument : arguments) {
    std::size_t equals = argument.find('=');
    // Only the first "=" splits, so a value may contain more of them: "note=a=b" gives note the
    // value "a=b". "=5" has no name and is refused here, while "note=" is well formed and gives an
    // empty value.
    if (equals == std::string::npos || equals == 0) {
      throw InputError("\"" + argument + "\" is not FIELD=VALUE");
    }
    const std::string name = argument.substr(0, equals);
    const zkcore::platform::Field* field = type.find_field(name);
    if (!field) throw InputError(unknown_field_message(type, name, refusal));
    if (auto reason = refusal(*field)) throw InputError("field \"" + name + "\" cannot be set: " + *reason);
    // The name is recorded before its value is read, so in "bond=x bond=1" the second counts as a
    // repeat although the first could not be read.
    if (!given.insert(name).second) throw InputError("field \"" + name + "\" is given twice");
    try {
      out.values.push_back({field, value_of(*field, std::string_view(argument).substr(equals + 1), clock)});
    } catch (const std::invalid_argument& e) {
      out.unreadable.push_back({name, {e.what()}});
    }
  }
  return out;
}

// One value that fails does not stop the others, so the record may end up partly changed. The
// message added to `assignments` is what makes validate throw later; pass the record through
// validate before it is saved.
void assign_fields(zkcore::platform::Record& record, Assignments& assignments) {
  for (const Assignment& assignment : assignments.values) {
    try {
      assignment.field->set(record, assignment.value);
    } catch (const std::invalid_argument&) {
      // A member that cannot hold no value.
      assignments.unreadable.push_back({assignment.field->name, {zkcore::platform::messages::required()}});
    }
  }
}

// Starts from the unreadable entries, so it throws when there is one even if the record itself
// passes: the field may still hold an earlier or default value that is valid.
void validate(zkcore::platform::Record& record, const Assignments& assignments) {
  zkcore::platform::FieldErrors fields = assignments.unreadable;
  std::vector<std::string> messages;
  try {
    zkcore::platform::full_clean(record);
  } catch (const zkcore::platform::ObjectDoesNotExist&) {
    // A record's own validation that follows a reference left unset because
    // its value could not be read: that value is the error to report.
    if (fields.empty()) throw;
  } catch (const zkcore::platform::ValidationError& e) {
    messages = e.messages();
    for (const auto& entry : e.fields()) {
      // For a field whose value could not be read, validation judges whatever the record holds in
      // its place. Its message is dropped in favor of the one about the text the user gave.
      bool unreadable =
          std::any_of(fields.begin(), fields.end(), [&](const auto& u) { return u.first == entry.first; });
      if (!unreadable) fields.push_back(entry);
    }
  }
  // Both lists are tested, since validation can refuse a record as a whole without naming a field.
  if (!messages.empty() || !fields.empty())
    throw zkcore::platform::ValidationError(std::move(messages), std::move(fields));
}

}  // namespace zkcore::app
