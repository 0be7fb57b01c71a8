// Queries: lookups, exclusions across subtype accessors, order, aggregates,
// bulk updates, laziness and locking reads.

#include "zkcore_leg/platform/orm/query.h"

#include <gtest/gtest.h>

#include "support/sample_store.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using test_support::Base;
using test_support::Leaf;
using test_support::Middle;
using test_support::Owner;
using test_support::Sample;
using zkcore::platform::TextArray;
using zkcore::platform::Value;

// Seeds a store with three samples before each test, then checks which records queries return, in
// what order and how many. SetUp keeps the ids in the order the rows were saved, so ids_[0] is
// alpha, ids_[1] beta and ids_[2] gamma, and codes() turns a query's result into a list that
// compares in one line. Tests that change a record save it through the same session and read
// again, so expected values depend on the steps before them. The subtype tests make their own
// Base, Middle and Leaf records next to the seeded samples.
class QueryTest : public test_support::SampleStoreTest {
 protected:
  // Three samples: codes alpha, beta, gamma with counts 30, 10, 20.
  void SetUp() override {
    SampleStoreTest::SetUp();
    // A skip or a fatal failure only returns from the base SetUp, not from this one, so it has to
    // be asked for here before session() is used.
    if (IsSkipped() || HasFatalFailure()) return;
    owner_ = stored_owner("o");
    const std::vector<std::tuple<std::string, std::int64_t, TextArray, std::string>> rows = {
        {"alpha", 30, {"x", "y"}, "192.0.2.1/24"},
        {"beta", 10, {"y"}, "2001:db8::1/64"},
        {"gamma", 20, {}, "198.51.100.7/32"}};
    for (const auto& [code, count, tags, network] : rows) {
      auto sample = new_sample(*owner_);
      sample->code = code;
      sample->count = count;
      sample->tags = tags;
      sample->network = network;
      zkcore::platform::save_record(*sample);
      // The id is read only after save_record, since a record that was never stored has none to
      // give.
      ids_.push_back(*sample->id);
    }
  }

  std::vector<std::string> codes(const zkcore::platform::Query<Sample>& query) {
    std::vector<std::string> out;
    for (const auto& sample : query.all()) out.push_back(sample->code);
    return out;
  }

  std::shared_ptr<Owner> owner_;
  std::vector<std::int64_t> ids_;
};

TEST_F(QueryTest, Lookups) {
  auto all = Sample::objects(session());
  using Codes = std::vector<std::string>;
  // The bound itself is out for gt and in for lte: beta's 10 is not above 10, while gamma's 20
  // passes "at most 20". Results come in id order, so alpha (30) stands before gamma (20).
  EXPECT_EQ(codes(all.filter("count__gt", 10)), (Codes{"alpha", "gamma"}));
  EXPECT_EQ(codes(all.filter("count__lte", 20)), (Codes{"beta", "gamma"}));
  EXPECT_EQ(codes(all.exclude("code__in", TextArray{"alpha", "gamma"})), (Codes{"beta"}));
  EXPECT_EQ(codes(all.filter_in("count", {Value{10}, Value{30}})), (Codes{"alpha", "beta"}));
  // An empty list matches no record. It must not fall away as a condition, which would return all
  // three.
  EXPECT_EQ(codes(all.filter_in("count", {})), (Codes{}));
  // contains asks for every given element: {"y"} is in the tags of alpha and beta, {"x", "y"} only
  // in alpha's.
  EXPECT_EQ(codes(all.filter("tags__contains", TextArray{"y"})), (Codes{"alpha", "beta"}));
  EXPECT_EQ(codes(all.filter("tags__contains", TextArray{"x", "y"})), (Codes{"alpha"}));
  EXPECT_EQ(codes(all.filter("network__family", 6)), (Codes{"beta"}));
  auto gamma = Sample::objects(session()).get(ids_[2]);
  gamma->network.reset();
  zkcore::platform::save_record(*gamma);
  EXPECT_EQ(codes(all.filter("network__family", 4)), (Codes{"alpha"}));  // no address has no family
  // exclude is the exact complement of filter, also for null. In plain SQL, NOT (NULL = 4) is null
  // and would drop gamma, so the query has to keep such rows on purpose.
  EXPECT_EQ(codes(all.exclude("network__family", 4)), (Codes{"beta", "gamma"}));
  EXPECT_EQ(codes(all.exclude("pk", ids_[0])), (Codes{"beta", "gamma"}));
  EXPECT_EQ(codes(all.filter("owner__name", "o")), (Codes{"alpha", "beta", "gamma"}));
  // A null value as the operand means "has no group"; an SQL comparison with NULL would match
  // nothing.
  EXPECT_EQ(codes(all.filter("group", Value{})), (Codes{"alpha", "beta", "gamma"}));
  // The samples have no group, so there is no group name to compare, and the exclusion must keep
  // them.
  EXPECT_EQ(codes(all.exclude("group__name", "nothing")), (Codes{"alpha", "beta", "gamma"}));
  EXPECT_THROW(all.filter("colour", "red").exists(), zkcore::platform::LookupError);
}

TEST_F(QueryTest, TextWithSqlMetacharactersIsAPlainValue) {
  auto sample = Sample::objects(session()).get(ids_[0]);
  sample->note = "' OR 1=1; --";
  zkcore::platform::save_record(*sample);
  auto all = Sample::objects(session());
  // Pasted into the statement, the quote would end the literal and the rest would be read as SQL.
  // The second count shows that equality compares the whole text, not a prefix.
  EXPECT_EQ(all.filter("note", "' OR 1=1; --").count(), 1);
  EXPECT_EQ(all.filter("note", "' OR 1=1").count(), 0);
}

TEST_F(QueryTest, OrderFirstLastAndAggregates) {
  auto all = Sample::objects(session());
  EXPECT_EQ(all.first()->code, "alpha");  // default order: id
  EXPECT_EQ(all.last()->code, "gamma");
  EXPECT_EQ(all.order_by({"-count"}).first()->code, "alpha");
  // last() follows the query's own order: counts ascend 10, 20, 30, so it gives alpha, where id
  // order would give gamma.
  EXPECT_EQ(all.order_by({"count"}).last()->code, "alpha");
  // No match gives a null pointer here, whereas get() throws.
  EXPECT_EQ(all.filter("count__gt", 100).first(), nullptr);
  EXPECT_EQ(all.max("count"), Value{30});
  // The maximum of no rows is null, not 0.
  EXPECT_TRUE(zkcore::platform::is_null(all.filter("count__gt", 100).max("count")));
  EXPECT_EQ(all.order_by({"count"}).values_list("code"), (std::vector<Value>{"beta", "gamma", "alpha"}));
  EXPECT_EQ(all.count(), 3);
}

// A bulk read a chunk at a time: pk order whatever the query's order, the
// query's filter kept in every chunk, a short last chunk, and a reader that
// stops ends the reading.
TEST_F(QueryTest, ChunksFollowThePkAndKeepTheFilter) {
  // Collects the ids chunk by chunk. The reader returns true to go on, so `wanted` is the number
  // of chunks after which it stops; 10 is more than three samples can fill, which lets the reading
  // run to its end.
  auto chunks_of = [](const zkcore::platform::QuerySet& query, std::size_t size, std::size_t wanted) {
    std::vector<std::vector<std::int64_t>> out;
    query.each_chunk(size, [&](std::vector<std::unique_ptr<zkcore::platform::Record>>& chunk) {
      out.emplace_back();
      for (const auto& record : chunk) out.back().push_back(*record->id);
      return out.size() < wanted;
    });
    return out;
  };
  using Chunks = std::vector<std::vector<std::int64_t>>;
  // By descending count the order would be alpha, gamma, beta; the chunks below must still come by
  // id.
  auto samples = Sample::objects(session()).order_by({"-count"}).untyped();
  EXPECT_EQ(chunks_of(samples, 2, 10), (Chunks{{ids_[0], ids_[1]}, {ids_[2]}}));
  EXPECT_EQ(chunks_of(samples, 1, 10), (Chunks{{ids_[0]}, {ids_[1]}, {ids_[2]}}));
  // Three records fill the one chunk exactly, and no empty chunk follows it.
  EXPECT_EQ(chunks_of(samples, 3, 10), (Chunks{{ids_[0], ids_[1], ids_[2]}}));
  EXPECT_EQ(chunks_of(samples.exclude("pk", ids_[1]), 1, 10), (Chunks{{ids_[0]}, {ids_[2]}}));
  // After the first chunk 1 < 2 holds and reading goes on; after the second 2 < 2 fails, so gamma
  // is never handed over.
  EXPECT_EQ(chunks_of(samples, 1, 2), (Chunks{{ids_[0]}, {ids_[1]}}));
  EXPECT_EQ(chunks_of(samples.filter("count__gt", 100), 2, 10), Chunks{});
}

// An order through a reference joins the referenced table, and the FROM
// clause of the statement has that join.
TEST_F(QueryTest, OrderThroughAReference) {
  // Owner "a" is stored after "o" but sorts before it by name, so beta comes first only if the
  // name decides. Gamma and alpha share "o" and fall to the second key, descending code.
  auto first_owner = stored_owner("a");
  auto beta = Sample::objects(session()).get(ids_[1]);
  beta->owner.set(first_owner);
  zkcore::platform::save_record(*beta);
  auto ordered = Sample::objects(session()).order_by({"owner__name", "-code"});
  EXPECT_EQ(codes(ordered), (std::vector<std::string>{"beta", "gamma", "alpha"}));
  EXPECT_EQ(ordered.values_list("code"), (std::vector<Value>{"beta", "gamma", "alpha"}));
  EXPECT_EQ(ordered.last()->code, "alpha");
}

TEST_F(QueryTest, GetNeedsExactlyOne) {
  auto all = Sample::objects(session());
  EXPECT_THROW(all.get(999999), Sample::DoesNotExist);
  // The same failure can be caught by the record class's own exception or by the general one.
  EXPECT_THROW(all.get(999999), zkcore::platform::ObjectDoesNotExist);
  EXPECT_THROW(all.get(), zkcore::platform::MultipleObjectsReturned);
  EXPECT_EQ(all.filter("code", "beta").get()->count, 10);
}

TEST_F(QueryTest, BulkUpdateChangesOnlyMatchingRecords) {
  auto all = Sample::objects(session());
  // The match is alpha (30) and gamma (20), and the result is the number of records changed.
  // Value{} stores null in "maybe".
  EXPECT_EQ(all.filter("count__gte", 20).update({{"note", "big"}, {"maybe", Value{}}}), 2);
  EXPECT_EQ(all.filter("note", "big").count(), 2);
  EXPECT_EQ(all.get(ids_[1])->note, "");
}

TEST_F(QueryTest, BulkUpdateAcrossASubtypeChainFindsTheRecordsOnce) {
  auto middle = zkcore::platform::create<Middle>(session());
  middle->label = "a";
  zkcore::platform::save_record(*middle);
  // The filter names a field the update assigns: every table still changes.
  EXPECT_EQ(Middle::objects(session()).filter("label", "a").update({{"label", "b"}, {"level", 5}}), 1);
  // Both assignments have to show. Were the filter evaluated again after label had become "b", it
  // would match nothing and level would keep its old value.
  auto stored = Middle::objects(session()).get(*middle->id);
  EXPECT_EQ(stored->label, "b");
  EXPECT_EQ(stored->level, 5);
}

TEST_F(QueryTest, QueriesRunAnewAtEachRead) {
  auto big = Sample::objects(session()).filter("count__gt", 15);
  std::int64_t before = session().connection().counts().queries;
  EXPECT_EQ(big.count(), 2);
  auto sample = Sample::objects(session()).get(ids_[1]);
  sample->count = 50;
  zkcore::platform::save_record(*sample);
  EXPECT_EQ(big.count(), 3);
  // The four statements are the first count, the get, the save and the second count. The same
  // `big` gives 2 and then 3, because beta's count rose from 10 to 50.
  EXPECT_EQ(session().connection().counts().queries - before, 4);
}

TEST_F(QueryTest, SubtypeAccessorExclusion) {
  auto base = zkcore::platform::create<Base>(session());
  zkcore::platform::save_record(*base);
  auto middle = zkcore::platform::create<Middle>(session());
  zkcore::platform::save_record(*middle);
  auto leaf = zkcore::platform::create<Leaf>(session());
  zkcore::platform::save_record(*leaf);
  auto bases = Base::objects(session());
  // A middle is also a base, and a leaf is also both, so there are three bases. Two of them have a
  // Middle, and one has a Leaf below it.
  EXPECT_EQ(bases.exclude("middle", Value{}).count(), 2);
  EXPECT_EQ(bases.exclude("middle__leaf", Value{}).count(), 1);
  EXPECT_EQ(bases.filter("middle", Value{}).count(), 1);
  // Types are compared by address, which relies on one RecordType object for each record class.
  std::vector<const zkcore::platform::RecordType*> types;
  for (const auto& record : bases.select_subclasses().all()) types.push_back(&record->type());
  EXPECT_EQ(types, (std::vector<const zkcore::platform::RecordType*>{&Base::record_type(), &Middle::record_type(),
                                                                     &Leaf::record_type()}));

  // Looking only into Middle: the leaf comes back as the Middle it also is.
  types.clear();
  for (const auto& record : bases.select_subclasses({&Middle::record_type()}).all()) types.push_back(&record->type());
  EXPECT_EQ(types, (std::vector<const zkcore::platform::RecordType*>{&Base::record_type(), &Middle::record_type(),
                                                                     &Middle::record_type()}));
  // Looking only into Leaf takes in the Middle between: each is made as itself.
  types.clear();
  for (const auto& record : bases.select_subclasses({&Leaf::record_type()}).all()) types.push_back(&record->type());
  EXPECT_EQ(types, (std::vector<const zkcore::platform::RecordType*>{&Base::record_type(), &Middle::record_type(),
                                                                     &Leaf::record_type()}));
}

TEST_F(QueryTest, TypedReadsCheckTheClassOfEachRecord) {
  auto leaf = zkcore::platform::create<Leaf>(session());
  zkcore::platform::save_record(*leaf);
  std::unique_ptr<Middle> middle = Middle::objects(session()).select_subclasses().get(*leaf->id);
  // The pointer's static type is Middle, but the object behind it is the Leaf that was stored.
  EXPECT_NE(dynamic_cast<Leaf*>(middle.get()), nullptr);
  EXPECT_EQ(Sample::objects(session()).filter("code", "none").first(), nullptr);

  // Owner records read as samples are refused, not taken for samples.
  zkcore::platform::Query<Sample> mistyped(zkcore::platform::QuerySet(session(), Owner::record_type()));
  try {
    std::unique_ptr<Sample> sample = mistyped.get(*owner_->id);
    FAIL() << "an owner was read as a sample";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(e.what(),
              "samples.Owner record " + std::to_string(*owner_->id) + " is not of the record class of samples.Sample");
  }
  // The owner stored by SetUp gives all() a record to refuse.
  EXPECT_THROW(mistyped.all(), std::logic_error);
}

TEST_F(QueryTest, LockingReadNeedsATransaction) {
  auto locked = Sample::objects(session()).select_for_update();
  // Building the locking query outside a transaction is allowed; reading it is what throws.
  EXPECT_THROW(locked.all(), zkcore::platform::TransactionManagementError);
  session().atomic([&] { EXPECT_EQ(locked.filter("code", "alpha").all().size(), 1u); });
}

}  // namespace
