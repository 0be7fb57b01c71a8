// Fixtures: every field kind survives load -> dump -> load into another store;
// a fixture with one bad record stores nothing and names the place and the
// reason; records may refer to later ones; subtype records carry their
// parents' fields and are dumped once, as the most specific dumped type.

#include "zkcore_leg/platform/orm/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/sample_store.h"
#include "support/temp_dir.h"
#include "zkcore_leg/platform/orm/json_text.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::Base;
using test_support::Group;
using test_support::Leaf;
using test_support::Owner;
using test_support::Sample;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Every field of Sample in declaration order, each in the form a dump gives
// back (canonical IP texts, UTC timestamps with microseconds, JSON object
// keys in the order PostgreSQL's jsonb keeps them).
const char* const kEveryKind = R"([
  {"model": "samples.owner", "pk": 1, "fields": {"name": "O'Brien \"the owner\""}},
  {"model": "samples.group", "pk": 2, "fields": {"name": "group"}},
  {"model": "samples.sample", "pk": 5, "fields": {
    "code": "beta",
    "note": "it's; DROP TABLE x",
    "serial": "4012",
    "body": "'); DELETE FROM samples_sample; --\nSELECT \"id\" FROM t WHERE a = '?' \u2713",
    "flag": true,
    "maybe": false,
    "count": 100,
    "priority": 2147483647,
    "mtu": 1500,
    "big": 9007199254740993,
    "ratio": 12.5,
    "seen": "2026-12-22T16:02:37.123456Z",
    "address": "2001:db8::1",
    "network": "192.0.2.10/24",
    "doc": {"allowed": ["3G", "4G"], "supported": [1, 2.5, null, "x"]},
    "tags": ["b", "a", "b", "", "{,}"],
    "owner": 1,
    "group": 2,
    "slot": -3}},
  {"model": "samples.sample", "pk": 6, "fields": {
    "code": "gamma", "note": "", "serial": null, "body": "", "flag": false, "maybe": null, "count": 1,
    "priority": 0, "mtu": null, "big": -9223372036854775808, "ratio": 0.0, "seen": null, "address": null,
    "network": null, "doc": null, "tags": [], "owner": 1, "group": null, "slot": 0}},
  {"model": "samples.leaf", "pk": 7, "fields": {"label": "leaf", "level": 3, "colour": "red"}}
])";

// Tests hand fixture texts to load(), or files to load_error() when loading must fail, and then
// look at the store through records, counts or a new dump.
class FixturesTest : public test_support::SampleStoreTest {
 protected:
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is returned. A name used again overwrites the earlier file, which the loops below rely
  // on.
  std::string write_file(const std::string& name, const std::string& text) {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  zkcore::platform::LoadReport load(const std::string& text) {
    return zkcore::platform::load_fixtures(session(), {write_file("fixture.json", text)});
  }

  // The error that loading `files` raises.
  zkcore::platform::FixtureError load_error(const std::vector<std::string>& files) {
    // Only a FixtureError is caught; any other exception escapes and fails the test. It is
    // returned by value so that callers can check its place, fields and messages separately.
    try {
      zkcore::platform::load_fixtures(session(), files);
    } catch (const zkcore::platform::FixtureError& e) {
      return e;
    }
    ADD_FAILURE() << "loading did not fail";
    // Reached only when loading succeeded. ADD_FAILURE does not leave the function, so a
    // placeholder has to be returned; the failure is already recorded.
    return zkcore::platform::FixtureError("", zkcore::platform::ValidationError("none"));
  }

  // Counts through a second session, so the answer does not rest on anything held by the session
  // that did the loading.
  std::int64_t stored(const zkcore::platform::RecordType& type) {
    return zkcore::platform::QuerySet(*other_session(), type).count();
  }

 private:
  test_support::TempDir dir_;
};

TEST_F(FixturesTest, EveryKindRoundTripsThroughAnotherStore) {
  zkcore::platform::LoadReport report = load(kEveryKind);
  EXPECT_EQ(report.files, 1u);
  EXPECT_EQ(report.records, 5u);

  Json dumped = zkcore::platform::dump_fixtures(session(), {});
  // Ordered JSON objects compare their keys in order too, so this checks the order of the fields
  // as well as the values. The records have to come back in the order of the text, type by type.
  EXPECT_EQ(dumped, Json::parse(kEveryKind));

  // Store, host and session are declared in the order they depend on each other, so they are
  // destroyed in reverse. The sample types are registered before migrate() makes their tables.
  test_support::TestStore other_store;
  zkcore::platform::Host other_host({.store_url = other_store.url()});
  test_support::register_samples(other_host);
  zkcore::platform::Session other(other_host, zkcore::platform::SessionPurpose::migration);
  zkcore::platform::migrate(other);
  zkcore::platform::load_fixtures(other, {write_file("dumped.json", dumped.dump(2))});
  // Equal to the first dump, not just loadable: a value lost on the way into the second store
  // would show here.
  EXPECT_EQ(zkcore::platform::dump_fixtures(other, {}), dumped);
}

// The dump written as it is read is the document's text, whatever the chunk
// size: chunks ending before, at and past a type's last record, and subtype
// records (dumped as their own type) left out at a chunk's edge.
TEST_F(FixturesTest, TheWrittenDumpIsTheDocumentsTextInAnyChunks) {
  auto written = [&](const std::vector<std::string>& labels, std::size_t chunk) {
    std::ostringstream out;
    zkcore::platform::write_fixtures(session(), labels, out, nullptr, chunk);
    return out.str();
  };
  // The expected text is the whole document indented by two spaces with a newline at the end,
  // which the chunked writer has to match byte for byte.
  auto text_of = [](const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  };
  // With no records there is nothing to put between the brackets, and the result must still be a
  // valid empty list.
  EXPECT_EQ(written({}, 2), "[]\n");

  load(kEveryKind);
  // Owners are now 1, 3 and 4, so chunks of 2, 3 and 1000 end before, at and past the last one.
  // Ids 4 to 7 of the base type are a leaf, a plain base, a middle and a leaf, so with chunks of 1
  // some hold nothing to write for that type.
  load(R"([{"model": "samples.owner", "pk": 3, "fields": {"name": "three"}},
           {"model": "samples.owner", "pk": 4, "fields": {"name": "four\nlines"}},
           {"model": "samples.leaf", "pk": 4, "fields": {"label": "four", "level": 3, "colour": "red"}},
           {"model": "samples.base", "pk": 5, "fields": {"label": "five"}},
           {"model": "samples.middle", "pk": 6, "fields": {"label": "six", "level": 1}}])");
  // The empty list dumps all types. With the two labels the leaves 4 and 7 are written as middles,
  // so other records are left out at the chunk edges.
  for (const std::vector<std::string>& labels :
       {std::vector<std::string>{}, std::vector<std::string>{"samples.Base", "samples.middle"}}) {
    const std::string document = text_of(zkcore::platform::dump_fixtures(session(), labels));
    for (std::size_t chunk : {1, 2, 3, 1000}) {
      SCOPED_TRACE(testing::PrintToString(labels) + " in chunks of " + std::to_string(chunk));
      EXPECT_EQ(written(labels, chunk), document);
    }
  }
}

// PostgreSQL does not advance an id sequence when a row brings its own id, so the loader has to
// see to it; otherwise "b" could get a low id, and later inserts would run into 40.
TEST_F(FixturesTest, RecordsWithoutPkGetIdsAfterTheLoadedOnes) {
  load(R"([{"model": "samples.Owner", "pk": 40, "fields": {"name": "a"}},
           {"model": "samples.Owner", "fields": {"name": "b"}}])");
  auto owners = Owner::objects(session()).order_by({"id"}).all();
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[0]->id, 40);
  EXPECT_GT(owners[1]->id, 40);
}

// A fixture loaded again replaces its records by pk, whole: a field left out
// is back to its default; a record without a pk is added again.
TEST_F(FixturesTest, ARecordOfAStoredPkReplacesTheStoredOne) {
  const std::string fixture = R"([{"model": "samples.owner", "pk": 1, "fields": {"name": "o"}},
      {"model": "samples.sample", "pk": 2, "fields": {"code": "alpha", "owner": 1, "count": 5}},
      {"model": "samples.leaf", "pk": 7, "fields": {"label": "leaf", "level": 3, "colour": "red"}}])";
  load(fixture);
  // All three records have a pk, so the second load replaces each of them and the dump still has 3
  // entries, not 6.
  load(fixture);
  EXPECT_EQ(zkcore::platform::dump_fixtures(session(), {}).size(), 3u);

  load(R"([{"model": "samples.sample", "pk": 2, "fields": {"code": "beta", "owner": 1}},
           {"model": "samples.leaf", "pk": 7, "fields": {"label": "leaf", "level": 4, "colour": "blue"}},
           {"model": "samples.owner", "fields": {"name": "o"}}])");
  auto sample = Sample::objects(session()).get(2);
  EXPECT_EQ(sample->code, "beta");
  // The first fixture set 5 and the replacing one leaves "count" out. Keeping 5 would mean that
  // the records were merged.
  EXPECT_EQ(sample->count, 10);  // the default
  EXPECT_EQ(Leaf::objects(session()).get(7)->colour, "blue");
  // Two owners: pk 1 from the first fixture, and the one without a pk, which is added although its
  // name is the same.
  EXPECT_EQ(stored(Owner::record_type()), 2);
  // The leaf's parent row was replaced with it; a second base row would be a leftover of the first
  // load.
  EXPECT_EQ(stored(Base::record_type()), 1);
}

// A default function may read or create other records; a field the fixture
// sets takes no default, so its function does not run.
TEST_F(FixturesTest, FieldsTheFixtureSetsTakeNoDefault) {
  // The difference from this first reading is what counts, so calls made before it do not matter.
  const int before = test_support::sample_count_defaults_computed();
  load(R"([{"model": "samples.owner", "pk": 1, "fields": {"name": "o"}},
           {"model": "samples.sample", "pk": 1, "fields": {"code": "alpha", "owner": 1, "count": 5}}])");
  EXPECT_EQ(test_support::sample_count_defaults_computed(), before);
  load(R"([{"model": "samples.sample", "pk": 2, "fields": {"code": "beta", "owner": 1}}])");
  // Exactly one more: the second sample leaves "count" out, so the function ran once, for that
  // record.
  EXPECT_EQ(test_support::sample_count_defaults_computed(), before + 1);
  EXPECT_EQ(Sample::objects(session()).get(1)->count, 5);
  EXPECT_EQ(Sample::objects(session()).get(2)->count, 10);
}

TEST_F(FixturesTest, OneBadRecordStoresNothingAndNamesPlaceFieldAndReason) {
  const std::string good = R"({"model": "samples.group", "pk": 1, "fields": {"name": "g"}})";
  // These two come before the bad record, which is therefore number 2, counted from 0. They are
  // valid, so a loader that stored as it went would leave them behind.
  const std::string records = R"({"model": "samples.owner", "pk": 1, "fields": {"name": "o"}},
      {"model": "samples.sample", "pk": 2, "fields": {"owner": 1, "code": "alpha"}}, )";
  struct Case {
    std::string bad_record;
    std::string where;  // after "bad.json: record 2"
    std::string field;  // empty: a plain message
    std::string reason;
  };
  // The place gets more exact the further a record is read: no type for an unknown model, the type
  // alone when the pk is absent or unreadable, and type and pk after that. The duplicate case
  // reuses the code "alpha" of record 1, which the store itself refuses, so it names a constraint
  // and no field.
  const Case cases[] = {
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 1, "code": "beta", "slot": 1, "colour": "x"}})",
       " (samples.Sample pk 3)", "colour", "unknown field of samples.Sample"},
      {R"({"model": "samples.nothing", "pk": 3, "fields": {}})", "", "", "unknown model \"samples.nothing\""},
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 1, "code": "beta", "slot": 1, "count": "12"}})",
       " (samples.Sample pk 3)", "count", "expected an integer, got a JSON string"},
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 1, "code": "beta", "slot": 1, "count": 1.5}})",
       " (samples.Sample pk 3)", "count", "expected an integer, got 1.5"},
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 1, "code": "beta", "slot": 1, "flag": null}})",
       " (samples.Sample pk 3)", "flag", "this field cannot be null"},
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 1, "code": "beta", "slot": 1, "count": 101}})",
       " (samples.Sample pk 3)", "count", "Ensure this value is less than or equal to 100."},
      // Checked before it is stored: a record without a pk has none yet.
      {R"({"model": "samples.sample", "fields": {"owner": 1, "code": "beta", "slot": 1, "count": 101}})",
       " (samples.Sample)", "count", "Ensure this value is less than or equal to 100."},
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 1, "code": "beta", "slot": 1, "note": "longer than any column allows"}})",
       " (samples.Sample pk 3)", "note", "Ensure this value has at most 20 characters (it has 29)."},
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 1, "code": "alpha", "slot": 1}})",
       " (samples.Sample pk 3)", "", "the store refused the record (constraint samples_sample_code_uniq)"},
      {R"({"model": "samples.sample", "pk": 3, "fields": {"owner": 99, "code": "beta", "slot": 1}})",
       " (samples.Sample pk 3)", "owner", "Owner 99 does not exist."},
      {R"({"model": "samples.sample", "pk": "3", "fields": {}})", " (samples.Sample)", "pk",
       "expected an integer, got a JSON string"},
      {R"({"model": "samples.sample", "pk": 3})", " (samples.Sample pk 3)", "",
       "\"fields\" is missing or not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_record);
    // The good file is loaded first and has no fault of its own. Its group must be gone too, since
    // one call loads all its files or none.
    std::string good_file = write_file("good.json", "[" + good + "]");
    std::string bad_file = write_file("bad.json", "[" + records + c.bad_record + "]");
    zkcore::platform::FixtureError error = load_error({good_file, bad_file});

    // Counts cannot be negative, so a sum of 0 means that each type is empty. It also lets the
    // next case start from an empty store with the same pks.
    EXPECT_EQ(stored(Group::record_type()) + stored(Owner::record_type()) + stored(Sample::record_type()), 0);
    EXPECT_THAT(error.where(), StartsWith(bad_file + ": record 2" + c.where));
    // Just one message, so the bad record is not blamed for more than its one fault.
    ASSERT_EQ(error.messages().size(), 1u);
    std::string field_part = c.field.empty() ? "" : c.field + ": ";
    EXPECT_THAT(error.messages()[0], StartsWith(bad_file + ": record 2" + c.where));
    EXPECT_THAT(error.messages()[0], EndsWith(": " + field_part + c.reason));
    // A fault of the whole record must not appear under a field name; a fault of a field must be
    // found by that name, with the reason alone and no place in front.
    if (c.field.empty()) {
      EXPECT_THAT(error.fields(), IsEmpty());
    } else {
      EXPECT_THAT(error.messages_for(c.field), ElementsAre(c.reason));
    }
  }
}

TEST_F(FixturesTest, UnreadableDocumentsNameTheFile) {
  struct Case {
    std::string text;  // empty: the file does not exist
    std::string reason;
  };
  // Columns count from 1. In the second case two spaces and ten characters precede the stray
  // brace, hence column 13. The unclosed string runs to the end of its 64 characters, so it is
  // reported at column 65. In the last case the limit is 256 levels for a field plus the list, the
  // record and its "fields" object, 259, and the 260th bracket is the first one too many.
  const Case cases[] = {
      {"", "cannot be read: No such file or directory"},
      {"[\n  {\"model\": }\n]", "not valid JSON: parse error at line 2, column 13"},
      {"[2444E42444]", "not valid JSON: parse error at line 1, column 11: number overflow"},
      {R"({"model": "samples.owner"})", "expected a list of records, got a JSON object"},
      // The place, never the text read: it may hold a secret.
      {"[{\"model\": \"auth.user\", \"fields\": {\"password\": \"HUNTER2SECRET}}]",
       "not valid JSON: parse error at line 1, column 65: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"[{\"model\": \"auth.user\",\n  \"fields\": {\"password\": HUNTER2SECRET}}]",
       "not valid JSON: parse error at line 2, column 26: syntax error while parsing value - invalid literal"},
      // Nested deeper than a JSON field may be, where no field is to blame.
      {std::string(100'000, '[') + std::string(100'000, ']'),
       "record 0: not valid JSON: parse error at line 1, column 260: nested deeper than 259 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // An empty text stands for a file that is not there, so nothing is written for it.
    std::string file = c.text.empty() ? "/nonexistent/fixture.json" : write_file("doc.json", c.text);
    zkcore::platform::FixtureError error = load_error({file});
    EXPECT_THAT(error.where(), StartsWith(file));
    // Only the start is compared, so the parser may add wording after the reason. The check below
    // covers the whole message, whatever was added.
    EXPECT_THAT(error.what(), StartsWith(file + ": " + c.reason));
    EXPECT_THAT(error.what(), Not(HasSubstr("HUNTER2")));
    // The document could not be read as records, so there is no field to blame.
    EXPECT_THAT(error.fields(), IsEmpty());
  }
}

TEST_F(FixturesTest, JsonFieldsNestUpToTheLimitAndDeeperIsAFieldError) {
  // Nested empty arrays: a depth of 3 gives [[[]]].
  auto doc = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string owner = R"({"model": "samples.owner", "pk": 1, "fields": {"name": "o"}})";
  auto sample = [&](std::size_t depth) {
    return R"({"model": "samples.sample", "pk": 2, "fields": {"owner": 1, "doc": )" + doc(depth) + "}}";
  };
  // One level too deep and vastly too deep must give the same error, so the reader has to stop at
  // the limit instead of following the nesting down.
  for (std::size_t depth : {zkcore::platform::kMaxJsonDepth + 1, std::size_t{100'000}}) {
    SCOPED_TRACE(depth);
    std::string file = write_file("deep.json", "[" + owner + ",\n" + sample(depth) + "]");
    zkcore::platform::FixtureError error = load_error({file});
    EXPECT_EQ(error.where(), file + ": record 1");
    EXPECT_THAT(
        error.messages_for("doc"),
        ElementsAre("Ensure this value is nested at most 256 levels deep (it is deeper at line 2, column 324)."));
    EXPECT_EQ(stored(Owner::record_type()), 0);
  }

  // At the limit, on both stores, and back from a dump.
  load("[" + owner + "," + sample(zkcore::platform::kMaxJsonDepth) + "]");
  // The text of the value is compared, so a level lost or added in the store or the dump would
  // show.
  Json dumped = zkcore::platform::dump_fixtures(session(), {"samples.sample"});
  EXPECT_EQ(dumped.at(0).at("fields").at("doc").dump(), doc(zkcore::platform::kMaxJsonDepth));
  EXPECT_EQ(Sample::objects(*other_session()).get(2)->doc, doc(zkcore::platform::kMaxJsonDepth));
}

// What validation refuses may still be in a store written by other means: the
// dump repairs it, names it, and keeps every other value as it is.
TEST_F(FixturesTest, DamagedStoredValuesAreDumpedRepairedAndNamed) {
  load(kEveryKind);
  // Goes straight to the table, past the validation that would refuse these values. The value and
  // the pk are bound as parameters; the column name is pasted in and has to be a literal.
  auto write = [&](const std::string& column, std::int64_t pk, const std::string& value) {
    session().connection().execute("UPDATE samples_sample SET " + column + " = ? WHERE id = ?",
                                   {zkcore::platform::Value{value}, zkcore::platform::Value{pk}});
  };
  // Starts from the undamaged document and changes only the damaged fields, so the comparison also
  // shows that the other values were left alone. Entries 2 and 3 are the samples with pk 5 and 6.
  Json expected = Json::parse(kEveryKind);
  std::vector<std::string> damage;
  if (!on_postgres()) {
    // Only SQLite holds texts that are not valid UTF-8.
    write("body", 5, "ab\xff\xc3");
    write("doc", 5, "{\"k\": \"\xe2\x9c\"}");
    // One replacement character per bad byte: \xff is never valid, and \xc3 starts a character
    // that the text does not finish, so "ab" is followed by two.
    expected[2]["fields"]["body"] = "ab\ufffd\ufffd";
    // The two bytes are the start of a three-byte character cut short. They too become two
    // replacement characters, and the rest of the object stays readable as JSON.
    expected[2]["fields"]["doc"] = Json::parse(R"({"k": "\ufffd\ufffd"})");
    damage = {"samples.Sample pk 5: body: the stored text is not valid UTF-8; each bad byte is given as U+FFFD",
              "samples.Sample pk 5: doc: the stored JSON text is not valid UTF-8; each bad byte is given as U+FFFD"};
  }
  // This one is valid UTF-8 but 300 levels deep, so reading stops at the 257th bracket. The dump
  // then gives the text as a JSON string, not as an array, so the value is kept and the document
  // stays readable.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  write("doc", 6, deep);
  expected[3]["fields"]["doc"] = deep;
  damage.push_back(
      "samples.Sample pk 6: doc: the stored JSON text cannot be read (parse error at line 1, column 257: nested "
      "deeper than 256 levels); it is given as a string");

  std::vector<std::string> damaged;
  Json dumped = zkcore::platform::dump_fixtures(session(), {}, &damaged);
  EXPECT_EQ(dumped, expected);
  // The list is compared in order: the damage is named in the order the dump meets it, record by
  // record and field by field.
  EXPECT_EQ(damaged, damage);
  // Writing a JSON string that is not valid UTF-8 throws by default, so this shows that no bad
  // byte was left in the document.
  EXPECT_NO_THROW((void)dumped.dump());
}

TEST_F(FixturesTest, RecordsMayReferToLaterRecords) {
  // The sample comes first and names an owner and a group that appear only after it. Its
  // references can be checked only once the whole fixture is in.
  load(R"([{"model": "samples.sample", "pk": 1, "fields": {"owner": 2, "group": 3}},
           {"model": "samples.owner", "pk": 2, "fields": {"name": "later"}},
           {"model": "samples.group", "pk": 3, "fields": {"name": "later still"}}])");
  // Following both references through the session shows that they lead to the loaded records, not
  // just that the ids were kept.
  auto sample = Sample::objects(session()).get(1);
  EXPECT_EQ(sample->owner.get(session()).name, "later");
  EXPECT_EQ(sample->group.get(session()).name, "later still");
}

TEST_F(FixturesTest, SubtypeRecordsCarryTheirParentsFieldsAndAreDumpedOnce) {
  load(R"([{"model": "samples.leaf", "pk": 4, "fields": {"label": "four", "level": 3, "colour": "red"}},
           {"model": "samples.base", "pk": 5, "fields": {"label": "five"}}])");
  auto leaf = Leaf::objects(session()).get(4);
  EXPECT_EQ(leaf->label, "four");
  EXPECT_EQ(leaf->level, 3);
  EXPECT_EQ(leaf->colour, "red");
  // The same record read as its base type: one id serves the leaf and its parent rows.
  EXPECT_EQ(Base::objects(session()).get(4)->label, "four");

  // Reduces each entry to its model and pk, such as "samples.leaf 4", so that the order and any
  // repeats can be checked at a glance.
  auto models = [](const Json& document) {
    std::vector<std::string> out;
    for (const Json& entry : document) out.push_back(entry["model"].get<std::string>() + " " + entry["pk"].dump());
    return out;
  };
  // Base 5 comes before leaf 4 because the dump goes type by type, not by pk. Leaf 4 also has a
  // base row, and is not listed for it a second time.
  EXPECT_THAT(models(zkcore::platform::dump_fixtures(session(), {})), ElementsAre("samples.base 5", "samples.leaf 4"));
  // Without the leaf type, the leaf is dumped as the most specific type asked for.
  Json partial = zkcore::platform::dump_fixtures(session(), {"samples.Base", "samples.middle"});
  EXPECT_THAT(models(partial), ElementsAre("samples.base 5", "samples.middle 4"));
  // The colour belongs to the leaf type alone, so an entry dumped as a middle leaves it out.
  EXPECT_EQ(partial[1]["fields"], Json::parse(R"({"label": "four", "level": 3})"));
  // An unknown label is an error; an empty dump could be taken for a store without such records.
  EXPECT_THROW(zkcore::platform::dump_fixtures(session(), {"samples.nothing"}), zkcore::platform::LookupError);
}

}  // namespace
