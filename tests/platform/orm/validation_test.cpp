// Whole-record validation: one case per rule and option kind, and the
// collection of every field's messages into one error.

#include "zkcore_leg/platform/orm/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/sample_store.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/store_codec.h"

namespace {

using test_support::Sample;
using zkcore::platform::ValidationError;

// Changes one or more fields of a valid sample and checks what full_clean() reports.
// messages_after() turns the thrown error into a list, empty when the record passes, so one table
// can hold accepted and refused values side by side. The tests after it deal with the record as a
// whole: several fields in one error, partly read records, and uniqueness, which is checked
// against stored records and therefore needs the first sample saved. The final test uses
// ValidationError alone, without a store.
class ValidationTest : public test_support::SampleStoreTest {
 protected:
  // The messages full_clean reports for `field`, after `change` was applied
  // to an otherwise valid sample.
  std::vector<std::string> messages_after(const std::function<void(Sample&)>& change, const std::string& field) {
    // The owner has to be stored, because full_clean looks up the reference and would otherwise
    // add a message of its own.
    auto owner = stored_owner();
    auto sample = new_sample(*owner);
    change(*sample);
    try {
      zkcore::platform::full_clean(*sample);
    } catch (const ValidationError& error) {
      // An empty field name asks for the messages that belong to no field.
      return field.empty() ? error.messages() : error.messages_for(field);
    }
    return {};
  }
};

// Gives arrays nested `depth` deep: nested(3) is "[[[]]]". One level past the limit, the 257th
// bracket is the one refused, hence column 257 in the expected message.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One row of the table below. An empty `expected` means the value is accepted, except in rows
// whose name starts with "JSON", which are checked in another way.
struct Case {
  const char* name;
  std::function<void(Sample&)> change;
  const char* field;
  std::vector<std::string> expected;
};

TEST_F(ValidationTest, EachRuleGivesItsMessage) {
  // Some rows depend on exact arithmetic. "\xc3\xa9" is one character in two bytes: 20 x's and it
  // make 21 characters, one too many, while 19 x's and it make 20 characters in 21 bytes and pass.
  // The priority 2147483648 is one above the largest 32-bit integer. 00:30 at +01:00 on the first
  // day of year 1 is 23:30 UTC on the day before, which falls in year 0.
  const std::vector<Case> cases = {
      {"valid defaults", [](Sample&) {}, "code", {}},
      {"choice",
       [](Sample& s) { s.code = "Alpha"; },
       "code",
       {"\"Alpha\" is not a valid choice (allowed: \"alpha\", \"beta\", \"gamma\")."}},
      {"blank text", [](Sample& s) { s.code = ""; }, "code", {"This field cannot be blank."}},
      {"blank allowed", [](Sample& s) { s.note = ""; }, "note", {}},
      {"max length counts characters",
       [](Sample& s) { s.note = std::string(20, 'x') + "\xc3\xa9"; },
       "note",
       {"Ensure this value has at most 20 characters (it has 21)."}},
      {"multibyte text at the limit", [](Sample& s) { s.note = std::string(19, 'x') + "\xc3\xa9"; }, "note", {}},
      {"invalid UTF-8", [](Sample& s) { s.body = "a\xff"; }, "body", {"The text is not valid UTF-8."}},
      {"NUL character",
       [](Sample& s) { s.body = std::string("a\0b", 3); },
       "body",
       {"The text contains a NUL character."}},
      {"minimum", [](Sample& s) { s.count = 0; }, "count", {"Ensure this value is greater than or equal to 1."}},
      {"maximum", [](Sample& s) { s.count = 101; }, "count", {"Ensure this value is less than or equal to 100."}},
      {"bounds are inclusive", [](Sample& s) { s.count = 100; }, "count", {}},
      {"positive integer",
       [](Sample& s) { s.priority = -1; },
       "priority",
       {"Ensure this value is greater than or equal to 0."}},
      {"integer kind range",
       [](Sample& s) { s.priority = 2147483648; },
       "priority",
       {"Ensure this value is less than or equal to 2147483647."}},
      {"small integer bounds",
       [](Sample& s) { s.mtu = 1501; },
       "mtu",
       {"Ensure this value is less than or equal to 1500."}},
      {"null allowed skips bounds", [](Sample& s) { s.mtu.reset(); }, "mtu", {}},
      {"float maximum", [](Sample& s) { s.ratio = 99.5; }, "ratio", {"Ensure this value is less than or equal to 99."}},
      {"float not finite",
       [](Sample& s) { s.ratio = NAN; },
       "ratio",
       {"Ensure this value is a finite number (it is nan)."}},
      {"IP address",
       [](Sample& s) { s.address = "192.0.2.300"; },
       "address",
       {"\"192.0.2.300\" is not a valid IPv4 or IPv6 address."}},
      {"IP address refuses a prefix",
       [](Sample& s) { s.address = "192.0.2.1/24"; },
       "address",
       {"\"192.0.2.1/24\" is not a valid IPv4 or IPv6 address."}},
      {"IP interface prefix range",
       [](Sample& s) { s.network = "192.0.2.1/33"; },
       "network",
       {"\"192.0.2.1/33\" is not a valid IPv4 or IPv6 address with prefix length."}},
      {"IPv6 interface", [](Sample& s) { s.network = "2001:db8::1/64"; }, "network", {}},
      {"nesting at the limit", [](Sample& s) { s.doc = nested(zkcore::platform::kMaxJsonDepth); }, "doc", {}},
      {"nesting past the limit",
       [](Sample& s) { s.doc = nested(zkcore::platform::kMaxJsonDepth + 1); },
       "doc",
       {"Ensure this value is nested at most 256 levels deep (it is deeper at line 1, column 257)."}},
      {"earliest timestamp", [](Sample& s) { s.seen = zkcore::platform::kEarliestTimestamp; }, "seen", {}},
      {"latest timestamp", [](Sample& s) { s.seen = zkcore::platform::kLatestTimestamp; }, "seen", {}},
      {"timestamp in year 0",
       [](Sample& s) { s.seen = zkcore::platform::parse_timestamp("0001-01-01T00:30:00+01:00"); },
       "seen",
       {"Ensure this timestamp is from 0001-01-01T00:00:00.000000Z to 9999-12-31T23:59:59.999999Z (it is "
        "0000-12-31T23:30:00.000000Z)."}},
      {"timestamp in year 10000",
       [](Sample& s) { s.seen = zkcore::platform::kLatestTimestamp + std::chrono::microseconds{1}; },
       "seen",
       {"Ensure this timestamp is from 0001-01-01T00:00:00.000000Z to 9999-12-31T23:59:59.999999Z (it is "
        "10000-01-01T00:00:00.000000Z)."}},
      {"JSON text", [](Sample& s) { s.doc = "{\"a\":"; }, "doc", {}},
      {"JSON number too large", [](Sample& s) { s.doc = "1e421"; }, "doc", {}},
      {"array element length",
       [](Sample& s) {
         // Elements are numbered from 1 in the message, so "toolong", the second, is "Tag 2" with
         // its 7 characters.
         s.tags = {"ok", "toolong"};
       },
       "tags",
       {"Tag 2: Ensure this value has at most 4 characters (it has 7)."}},
      {"custom validator",
       [](Sample& s) { s.serial = "12a"; },
       "serial",
       {"\"12a\" holds characters other than digits"}},
      {"empty text is no value", [](Sample& s) { s.serial = ""; }, "serial", {}},
      {"missing reference", [](Sample& s) { s.owner.set_id(999); }, "owner", {"Owner 999 does not exist."}},
      {"required reference",
       [](Sample& s) { s.owner.set_id(std::nullopt); },
       "owner",
       {"This field requires a value."}},
  };
  for (const Case& c : cases) {
    // Names the case in each failure reported from this round of the loop.
    SCOPED_TRACE(c.name);
    auto messages = messages_after(c.change, c.field);
    // For malformed JSON only the start of the message is fixed; the detail after it is left open.
    // The choice goes by the row's name, so renaming such a row would compare it with its empty
    // `expected` and fail.
    if (std::string(c.name).starts_with("JSON")) {
      // Has to be fatal, since messages[0] is read next and does not exist if the value was
      // accepted.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0].starts_with("The value is not valid JSON: ")) << messages[0];
      continue;
    }
    EXPECT_EQ(messages, c.expected);
  }
}

TEST_F(ValidationTest, NotEditableFieldsSkipNullButKeepValidators) {
  // `seen` and `doc` are not editable: no value passes, but a malformed JSON
  // text is still refused by the kind's check.
  EXPECT_TRUE(messages_after([](Sample& s) { s.doc.reset(); }, "doc").empty());
  // "nope" is not JSON. Being not editable lets a missing value through, not a wrong one.
  EXPECT_EQ(messages_after([](Sample& s) { s.doc = "nope"; }, "doc").size(), 1u);
}

TEST_F(ValidationTest, CollectsEveryFieldBeforeRaising) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  // Three fields are wrong at once: "delta" is no allowed choice, 0 is below the minimum of 1, and
  // the ratio is negative.
  sample->code = "delta";
  sample->count = 0;
  sample->ratio = -1;
  try {
    zkcore::platform::full_clean(*sample);
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    std::vector<std::string> fields;
    for (const auto& [field, messages] : error.fields()) fields.push_back(field);
    // The exact list also shows that no field beyond these three was reported.
    EXPECT_EQ(fields, (std::vector<std::string>{"code", "count", "ratio"}));
  }
}

// A record read with only some of its fields is validated with its stored
// values and its caller's changes, never with the defaults of what was not
// read.
TEST_F(ValidationTest, APartlyReadRecordIsValidatedWithWhatIsStoredAndWhatWasSet) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  sample->count = 12;
  zkcore::platform::save_record(*sample);

  // Only note is asked for here, so count has to come from the store later. Reading 12 shows the
  // stored value was used.
  auto partly = Sample::objects(session()).only({"note"}).get(*sample->id);
  EXPECT_NO_THROW(zkcore::platform::full_clean(*partly));
  EXPECT_EQ(partly->count, 12);

  auto changed = Sample::objects(session()).only({"note"}).get(*sample->id);
  // Set before the unread fields are filled in. If that step replaced the 500 with the stored 12,
  // validation would find nothing to refuse.
  changed->count = 500;
  try {
    zkcore::platform::full_clean(*changed);
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.messages_for("count"), std::vector<std::string>{"Ensure this value is less than or equal to 100."});
    // A default put in place of an unread field could add messages for that field as well.
    EXPECT_EQ(error.fields().size(), 1u) << "only the change is refused";
  }
}

TEST_F(ValidationTest, UniquenessExcludesTheRecordItself) {
  auto owner = stored_owner();
  auto first = new_sample(*owner);
  first->serial = "4111";
  zkcore::platform::save_record(*first);
  // The store already holds serial 4111, in this very record. The check must leave the record's
  // own row out, or no saved sample could be validated again.
  EXPECT_NO_THROW(zkcore::platform::full_clean(*first));

  auto second = new_sample(*owner);
  second->code = "beta";
  second->serial = "4111";
  // Count and slot are unique together, so another slot keeps that rule from adding its own
  // message to the one for the serial.
  second->slot = 1;
  try {
    zkcore::platform::full_clean(*second);
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.messages_for("serial"),
              std::vector<std::string>{"A sample with this serial number (4111) already exists."});
  }
}

// A sample whose own validation drops the leading zeros of its serial number.
class SerialTrimmingSample : public Sample {
 public:
  // Takes a copy, so changes made to the source sample afterwards do not reach this one.
  explicit SerialTrimmingSample(const Sample& sample) : Sample(sample) {}
  void clean() override {
    // For "04111" the first other digit is at index 1, so one character goes and "4111" is left. A
    // text of zeros only has no such position; npos then erases everything and leaves an empty
    // text. A null serial is skipped.
    if (serial) serial->erase(0, serial->find_first_not_of('0'));
  }
};

TEST_F(ValidationTest, UniquenessIsCheckedWithTheValuesCleanLeaves) {
  auto owner = stored_owner();
  auto first = new_sample(*owner);
  first->serial = "4111";
  zkcore::platform::save_record(*first);

  auto other = new_sample(*owner);
  other->code = "beta";
  // As written, "04111" equals no stored serial. It clashes with "4111" only after clean() has cut
  // the zero, so uniqueness must be checked after clean().
  other->serial = "04111";
  other->slot = 1;
  SerialTrimmingSample second(*other);
  try {
    zkcore::platform::full_clean(second);
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.messages_for("serial"),
              std::vector<std::string>{"A sample with this serial number (4111) already exists."});
  }
}

TEST_F(ValidationTest, UniquePairIsAPlainMessage) {
  auto owner = stored_owner();
  auto first = new_sample(*owner);
  zkcore::platform::save_record(*first);
  auto second = new_sample(*owner);
  // Only the code differs. Count and slot stay as new_sample() set them, equal to those of the
  // saved record, and so the pair clashes.
  second->code = "beta";
  try {
    zkcore::platform::full_clean(*second);
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    // The rule spans two fields, so its message belongs to neither and is found in messages().
    EXPECT_EQ(error.messages(), std::vector<std::string>{"A sample with this count and slot already exists."});
  }
}

TEST_F(ValidationTest, ManyRecordsWithoutValueShareAUniqueField) {
  auto owner = stored_owner();
  for (int slot = 0; slot < 3; ++slot) {
    auto sample = new_sample(*owner);
    sample->code = std::array{"alpha", "beta", "gamma"}[slot];
    // A different slot each time keeps the count and slot pair unique, leaving the serial as the
    // only shared value.
    sample->slot = slot;
    // Empty text is stored as null, which the last line of the test finds by its null filter.
    // Unique columns accept many nulls, but three equal empty texts would clash.
    sample->serial = "";
    zkcore::platform::full_clean(*sample);
    zkcore::platform::save_record(*sample);
  }
  EXPECT_EQ(Sample::objects(session()).filter("serial", zkcore::platform::Value{}).count(), 3);
}

}  // namespace

namespace {

TEST(ValidationErrorTest, PlainAndFieldMessagesReadBack) {
  // With one argument the message belongs to the whole record: messages() has it, fields() stays
  // empty, and what() is the text itself.
  zkcore::platform::ValidationError plain("Tunnel port range exhausted.");
  EXPECT_EQ(plain.messages(), std::vector<std::string>{"Tunnel port range exhausted."});
  EXPECT_TRUE(plain.fields().empty());
  EXPECT_STREQ(plain.what(), "Tunnel port range exhausted.");

  // With a field name the message is found under that name only, and what() puts the name in front
  // of it.
  zkcore::platform::ValidationError keyed("failover", "Only one.");
  EXPECT_TRUE(keyed.messages().empty());
  EXPECT_EQ(keyed.messages_for("failover"), std::vector<std::string>{"Only one."});
  EXPECT_STREQ(keyed.what(), "failover: Only one.");
}

}  // namespace
