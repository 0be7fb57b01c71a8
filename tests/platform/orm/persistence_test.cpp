// Storing, reading back and deleting records: every kind round-trips, a
// subtype chain spans its tables, uniqueness and references are enforced by
// the store, and deletes cascade or are refused.

#include "zkcore_leg/platform/orm/persistence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/sample_store.h"
#include "zkcore_leg/platform/orm/field_json.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/store_codec.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using namespace std::chrono_literals;
using test_support::Base;
using test_support::Group;
using test_support::Leaf;
using test_support::Middle;
using test_support::Owner;
using test_support::Sample;

// Saves records through save_record, changes or deletes them, and reads them back with queries to
// see what the store really holds. Some tests read through a second session, so that the values
// come from the store and not from the record just saved. The tests run on PostgreSQL or SQLite
// and expect the same results from both, branching only where a failure has to be provoked
// differently. Most start from a stored owner, because a sample refers to one and the store
// refuses a reference to a missing record.
class PersistenceTest : public test_support::SampleStoreTest {};

TEST_F(PersistenceTest, EveryKindRoundTrips) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  sample->note = "it's; --\"";
  sample->serial = "";
  // Quotes, a statement separator and a comment mark would change the SQL if the text were pasted
  // into it; the line break and the UTF-8 check mark must survive as well.
  sample->body = "line'); DROP TABLE samples_sample; --\nnext \xe2\x9c\x93";
  sample->flag = true;
  sample->maybe = false;
  sample->count = 42;
  sample->priority = 7;
  sample->mtu = 1500;
  // This is 2^53 + 1, the first whole number a double cannot hold; a detour through floating point
  // would give back 9007199254740992.
  sample->big = 9007199254740993;
  // A subnormal double, below the smallest normal one of about 2.2e-308, which must not be flushed
  // to zero.
  sample->ratio = 1e-310;
  // The last six digits, 123456, are microseconds, so a store that rounded to milliseconds would
  // fail the comparison.
  sample->seen = zkcore::platform::Timestamp{1766419357123456us};
  sample->address = "2001:DB8::1";
  sample->network = "192.0.2.10";
  sample->doc = R"({"supported":[{"allowed":["3G","4G"]}]})";
  // Order, duplicates and the empty item must all be kept, and an item made of braces and a comma
  // must not be taken for list syntax.
  sample->tags = {"b", "a", "b", "", "{,}"};
  zkcore::platform::save_record(*sample);

  auto read = Sample::objects(*other_session()).get(*sample->id);
  EXPECT_EQ(read->note, sample->note);
  EXPECT_EQ(read->serial, std::nullopt);  // an empty text is stored as no value
  EXPECT_EQ(read->body, sample->body);
  EXPECT_TRUE(read->flag);
  EXPECT_EQ(read->maybe, false);
  EXPECT_EQ(read->count, 42);
  EXPECT_EQ(read->mtu, 1500);
  EXPECT_EQ(read->big, 9007199254740993);
  EXPECT_EQ(read->ratio, 1e-310);
  EXPECT_EQ(read->seen, sample->seen);
  // Addresses come back in normal form: letters in lower case here, and below a lone IPv4 address
  // as a network with the prefix /32.
  EXPECT_EQ(read->address, "2001:db8::1");
  EXPECT_EQ(read->network, "192.0.2.10/32");
  ASSERT_TRUE(read->doc);
  // Compares parsed values, so spacing and key order do not matter here;
  // JsonTextReadsBackAsWritten checks the exact text.
  EXPECT_EQ(nlohmann::json::parse(*read->doc), nlohmann::json::parse(*sample->doc));
  EXPECT_EQ(read->tags, sample->tags);
  EXPECT_EQ(read->owner.id(), owner->id);
  // The reference itself holds just the id at first hand; get takes a session to reach the owner's
  // record.
  EXPECT_EQ(read->owner.get(session()).name, "owner");
}

TEST_F(PersistenceTest, JsonFieldGivesBackNoValueWhereTheStoreForbidsNull) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  zkcore::platform::save_record(*sample);
  EXPECT_EQ(Sample::objects(session()).get(*sample->id)->doc, std::nullopt);
}

TEST_F(PersistenceTest, UpdateRewritesTheStoredRecord) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  zkcore::platform::save_record(*sample);
  sample->note = "changed";
  // force_update demands that the row already exists, so the count of 1 below shows that the save
  // changed it and added no second one.
  zkcore::platform::save_record(*sample, {.force_update = true});
  EXPECT_EQ(Sample::objects(session()).get(*sample->id)->note, "changed");
  EXPECT_EQ(Sample::objects(session()).count(), 1);
}

// A record read with only some of its fields, then changed by its caller
// through its members, fields read and fields not read, of every kind: the
// save keeps each change, in memory and in the store, and loads only what
// the caller left alone.
TEST_F(PersistenceTest, APartlyReadRecordIsSavedWithWhatItsCallerSet) {
  auto owner = stored_owner();
  auto other_owner = stored_owner("other");
  auto sample = new_sample(*owner);
  sample->code = "alpha";
  sample->note = "stored";
  sample->body = "stored body";
  sample->maybe = true;
  sample->count = 12;
  sample->mtu = 1400;
  sample->big = 5;
  sample->ratio = 12.5;
  sample->seen = zkcore::platform::Timestamp{1766419357000000us};
  sample->address = "192.0.2.1";
  sample->doc = R"({"stored":true})";
  sample->tags = {"kept"};
  zkcore::platform::save_record(*sample);

  auto partly = Sample::objects(session()).only({"code"}).get(*sample->id);
  // Without deferred fields the rest of the test would prove nothing, so it stops here if the
  // query read everything.
  ASSERT_TRUE(partly->has_deferred());
  // Of the fields set here only code was read. The others are still deferred when assigned, and
  // loading them during the save must not overwrite the new values.
  partly->code = "beta";
  partly->body = "set body";
  partly->flag = true;
  // The stored value is true, so a false set by the caller must be told apart from a field nobody
  // touched.
  partly->maybe = false;
  partly->ratio = 99;
  partly->seen = zkcore::platform::Timestamp{1766419358000000us};
  partly->doc = R"({"set":true})";
  partly->tags = {"set", "two"};
  partly->owner.set_id(other_owner->id);
  zkcore::platform::save_record(*partly);

  auto stored = Sample::objects(*other_session()).get(*sample->id);
  // Checks the saved object as well as a fresh read: a save could write the right row yet leave
  // stale or default values in memory.
  for (const Sample* read : {partly.get(), stored.get()}) {
    SCOPED_TRACE(read == partly.get() ? "in memory" : "in the store");
    EXPECT_EQ(read->code, "beta");
    EXPECT_EQ(read->body, "set body");
    EXPECT_TRUE(read->flag);
    EXPECT_EQ(read->maybe, false);
    EXPECT_EQ(read->ratio, 99);
    EXPECT_EQ(read->seen, zkcore::platform::Timestamp{1766419358000000us});
    ASSERT_TRUE(read->doc);
    EXPECT_EQ(nlohmann::json::parse(*read->doc), nlohmann::json::parse(R"({"set":true})"));
    EXPECT_EQ(read->tags, (zkcore::platform::TextArray{"set", "two"}));
    EXPECT_EQ(read->owner.id(), other_owner->id);
    // Left alone: the stored values.
    EXPECT_EQ(read->note, "stored");
    EXPECT_EQ(read->count, 12);
    EXPECT_EQ(read->mtu, 1400);
    EXPECT_EQ(read->big, 5);
    EXPECT_EQ(read->address, "192.0.2.1");
  }
}

// A record read with only some of its fields is never shown with the
// defaults of those it did not read in place of what is stored.
TEST_F(PersistenceTest, APartlyReadRecordShowsOnlyWhatItRead) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  sample->note = "stored";
  zkcore::platform::save_record(*sample);
  const zkcore::platform::Field& code = *Sample::record_type().find_field("code");
  const zkcore::platform::Field& note = *Sample::record_type().find_field("note");

  auto partly = Sample::objects(session()).only({"code"}).get(*sample->id);
  EXPECT_EQ(zkcore::platform::json_of(*partly, code), sample->code);
  // Asking for a field that was not read is a usage error and throws; after load_deferred the same
  // call gives the stored value.
  EXPECT_THROW(zkcore::platform::json_of(*partly, note), std::logic_error);
  partly->load_deferred();
  EXPECT_EQ(zkcore::platform::json_of(*partly, note), "stored");
}

TEST_F(PersistenceTest, ForcedUpdateOfAGoneRecordFails) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  zkcore::platform::save_record(*sample);
  zkcore::platform::delete_record(*sample);
  // The record still has its id, but its row is gone. A forced update must report that and not
  // quietly insert the row again.
  EXPECT_THROW(zkcore::platform::save_record(*sample, {.force_update = true}), zkcore::platform::StoreError);
  zkcore::platform::save_record(*sample);  // without force_update the record is stored again, with its id
  EXPECT_TRUE(Sample::objects(session()).filter("pk", *sample->id).exists());
}

TEST_F(PersistenceTest, DuplicateUniqueValueIsAnIntegrityErrorNamingTheConstraint) {
  auto owner = stored_owner();
  auto first = new_sample(*owner);
  zkcore::platform::save_record(*first);
  auto second = new_sample(*owner);
  // A slot of its own leaves the code, which both samples share, as the clash that the error has
  // to name.
  second->slot = 1;
  try {
    zkcore::platform::save_record(*second);
    FAIL() << "no error";
  } catch (const zkcore::platform::IntegrityError& error) {
    EXPECT_EQ(error.constraint(), "samples_sample_code_uniq");
  }
}

TEST_F(PersistenceTest, SubtypeChainSpansItsTablesAndSharesTheId) {
  auto leaf = zkcore::platform::create<Leaf>(session());
  leaf->label = "top";
  leaf->level = 3;
  leaf->colour = "red";
  zkcore::platform::save_record(*leaf);

  auto as_base = Base::objects(session()).get(*leaf->id);
  // Each record type is described by a single object, so comparing addresses tells whether a plain
  // Base query gave a Base and not a Leaf.
  EXPECT_EQ(&as_base->type(), &Base::record_type());
  EXPECT_EQ(as_base->label, "top");
  auto specific = Base::objects(session()).select_subclasses().get(*leaf->id);
  // This has to be an ASSERT: the casts below are undefined behaviour unless the object really is
  // a Leaf.
  ASSERT_EQ(&specific->type(), &Leaf::record_type());
  EXPECT_EQ(static_cast<Leaf&>(*specific).colour, "red");
  EXPECT_EQ(static_cast<Leaf&>(*specific).level, 3);

  zkcore::platform::delete_record(*as_base);  // deleting the base row deletes the subtype rows
  EXPECT_FALSE(Middle::objects(session()).exists());
  EXPECT_FALSE(Leaf::objects(session()).exists());
}

TEST_F(PersistenceTest, ProtectedReferenceRefusesTheDelete) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  zkcore::platform::save_record(*sample);
  // The sample still refers to the owner, so the delete must throw and leave the owner stored.
  // Once the sample is gone, the same delete succeeds.
  EXPECT_THROW(zkcore::platform::delete_record(*owner), zkcore::platform::ProtectedError);
  EXPECT_TRUE(Owner::objects(session()).exists());
  zkcore::platform::delete_record(*sample);
  EXPECT_TRUE(zkcore::platform::delete_record(*owner));
}

TEST_F(PersistenceTest, CascadingReferenceDeletesTheReferrers) {
  auto owner = stored_owner();
  auto group = zkcore::platform::create<Group>(session());
  group->name = "g";
  zkcore::platform::save_record(*group);
  auto sample = new_sample(*owner);
  // The sample refers to the group as well as the owner; deleting the group takes the sample with
  // it, unlike the owner's reference, which blocks a delete.
  sample->group.set_id(group->id);
  zkcore::platform::save_record(*sample);
  zkcore::platform::delete_record(*group);
  EXPECT_FALSE(Sample::objects(session()).exists());
}

TEST_F(PersistenceTest, ReferenceToAMissingRecordIsAnIntegrityError) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  // Setting an id does not check that the record exists; the error is expected only from the save.
  sample->owner.set_id(12345);
  EXPECT_THROW(zkcore::platform::save_record(*sample), zkcore::platform::IntegrityError);
}

// Both stores refuse the same values, as a field error before either sees
// them, even where validation did not run: what one store would keep and the
// other refuse (a year 0, a NUL character, a deep document) is refused by
// both.
TEST_F(PersistenceTest, ValueTheStoreCannotHoldIsRefusedBeforeWriting) {
  struct Case {
    const char* name;
    std::function<void(Sample&)> change;
    const char* field;
  };
  // Each case spoils one field of an otherwise valid sample. Strings with a NUL are built with an
  // explicit length, since a plain literal would end at the NUL. The bytes C0 AF are an overlong
  // form of the slash, which UTF-8 forbids.
  const Case cases[] = {
      {"malformed address", [](Sample& s) { s.address = "not an address"; }, "address"},
      {"infinite number", [](Sample& s) { s.ratio = INFINITY; }, "ratio"},
      {"year 0", [](Sample& s) { s.seen = zkcore::platform::kEarliestTimestamp - 1us; }, "seen"},
      {"year 10000", [](Sample& s) { s.seen = zkcore::platform::kLatestTimestamp + 1us; }, "seen"},
      {"NUL character", [](Sample& s) { s.body = std::string("a\0b", 3); }, "body"},
      {"invalid UTF-8", [](Sample& s) { s.note = "a\xc0\xaf"; }, "note"},
      {"NUL in a list",
       [](Sample& s) {
         s.tags = {"ok", std::string("\0", 1)};
       },
       "tags"},
      {"JSON nested too deeply",
       [](Sample& s) {
         // The brackets balance, so the single extra level is the only thing wrong with this text.
         s.doc = std::string(zkcore::platform::kMaxJsonDepth + 1, '[') +
                 std::string(zkcore::platform::kMaxJsonDepth + 1, ']');
       },
       "doc"},
      {"malformed JSON", [](Sample& s) { s.doc = "{"; }, "doc"},
  };
  auto owner = stored_owner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sample = new_sample(*owner);
    c.change(*sample);
    try {
      zkcore::platform::save_record(*sample);
      ADD_FAILURE() << "stored";
    } catch (const zkcore::platform::ValidationError& error) {
      // Exactly one message for the named field shows that the value was caught by a field check.
      // Any other exception lands in the next handler and counts as a failure, even though the
      // value was refused.
      EXPECT_EQ(error.messages_for(c.field).size(), 1u) << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "refused by the store itself: " << error.what();
    }
  }
  EXPECT_FALSE(Sample::objects(session()).exists());
}

TEST_F(PersistenceTest, ValuesAtTheEdgesOfWhatBothStoresKeepRoundTrip) {
  auto owner = stored_owner();
  // Exactly as deep as the limit allows; one more level is refused in the test above.
  const std::string deepest =
      std::string(zkcore::platform::kMaxJsonDepth, '[') + std::string(zkcore::platform::kMaxJsonDepth, ']');
  for (zkcore::platform::Timestamp seen : {zkcore::platform::kEarliestTimestamp, zkcore::platform::kLatestTimestamp}) {
    SCOPED_TRACE(zkcore::platform::format_timestamp(seen));
    auto sample = new_sample(*owner);
    sample->seen = seen;
    sample->doc = deepest;
    sample->body = "\xf4\x8f\xbf\xbf";  // U+10FFFF
    zkcore::platform::save_record(*sample);
    auto read = Sample::objects(*other_session()).get(*sample->id);
    EXPECT_EQ(read->seen, seen);
    EXPECT_EQ(read->doc, deepest);
    EXPECT_EQ(read->body, sample->body);
    // Makes room for the next round, whose sample has the same unique code and would otherwise be
    // refused.
    zkcore::platform::delete_record(*sample);
  }
}

TEST_F(PersistenceTest, DefaultFunctionsRunWhenARecordIsCreated) {
  // Nothing is saved here: the defaults must be in place as soon as create returns.
  auto sample = zkcore::platform::create<Sample>(session());
  EXPECT_EQ(sample->count, 10);
  EXPECT_EQ(sample->code, "alpha");
  EXPECT_EQ(sample->ratio, 0.0);
}

TEST_F(PersistenceTest, JsonTextReadsBackAsWritten) {
  auto owner = stored_owner();
  auto sample = new_sample(*owner);
  // The keys are out of alphabetical order and there are no spaces, so a store that sorted or
  // reformatted the document would fail the exact comparison.
  sample->doc = R"({"b":1,"a":[2,{"d":3,"c":4}]})";
  zkcore::platform::save_record(*sample);
  EXPECT_EQ(Sample::objects(session()).get(*sample->id)->doc, sample->doc);
}

TEST_F(PersistenceTest, FailedChainInsertLeavesNoIdBehind) {
  auto leaf = zkcore::platform::create<Leaf>(session());
  leaf->colour = "red";
  // The leaf's own table refuses the row: a colour of 11 characters is more
  // than its column holds on PostgreSQL; on SQLite a unique id clash does it.
  if (on_postgres()) {
    leaf->colour = "far too long";
  } else {
    // SQLite does not enforce the declared length of a text column, so a trigger aborts inserts
    // into samples_leaf instead.
    session().connection().execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON samples_leaf BEGIN SELECT RAISE(ABORT, 'no'); END");
  }
  EXPECT_THROW(zkcore::platform::save_record(*leaf), zkcore::platform::StoreError);
  // The id must be empty again and the base row rolled back; an id left behind would name a row
  // that does not exist.
  EXPECT_FALSE(leaf->id.has_value());
  EXPECT_EQ(Base::objects(session()).count(), 0);
}

// An id names one record for good: one deleted is not given to the next,
// even when it was the largest.
TEST_F(PersistenceTest, TheIdOfADeletedRecordIsNotGivenAgain) {
  auto last = stored_owner("last");
  // Copied before the delete, to compare with the next id. If it were 5, the next must be 6 or
  // more, whereas taking the largest remaining id plus one would give 5 again.
  std::int64_t deleted = *last->id;
  ASSERT_TRUE(zkcore::platform::delete_record(*last));
  EXPECT_GT(*stored_owner("next")->id, deleted);
}

}  // namespace
