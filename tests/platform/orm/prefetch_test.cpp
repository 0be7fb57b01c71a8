// A reverse accessor's records loaded for many owners in one query, and
// reused by each owner instead of a query of its own.

#include "zkcore_leg/platform/orm/prefetch.h"

#include <gtest/gtest.h>

#include "support/sample_store.h"
#include "zkcore_leg/platform/orm/persistence.h"

namespace {

using test_support::Owner;
using test_support::Sample;

// Counts the queries on the session's connection to show when an owner's samples come from memory
// and when from the store. The codes helper reads them through the accessor, passing a query to
// run if nothing was prefetched. One test fills the accessors of several owners with
// prefetch_related, the other leaves them unfilled.
class PrefetchTest : public test_support::SampleStoreTest {
 protected:
  std::vector<std::string> codes(const Owner& owner) {
    std::vector<std::string> out;
    auto samples = owner.samples.get([&] { return Sample::objects(session()).filter("owner", *owner.id).all(); });
    for (const auto& sample : samples) out.push_back(sample->code);
    return out;
  }
  std::int64_t queries() { return session().connection().counts().queries; }
};

TEST_F(PrefetchTest, OneQueryForAllOwnersThenNone) {
  auto first = stored_owner("a");
  auto second = stored_owner("b");
  auto third = stored_owner("c");
  int slot = 0;
  for (const auto& [owner, code] : {std::pair{first, "alpha"}, {first, "beta"}, {third, "gamma"}}) {
    auto sample = new_sample(*owner);
    sample->code = code;
    sample->slot = slot++;
    zkcore::platform::save_record(*sample);
  }
  // Ordering by id makes positions 0, 1 and 2 the owners a, b and c. The raw pointers below borrow
  // from this list, which must outlive them.
  auto owners = Owner::objects(session()).order_by({"id"}).all();
  std::vector<Owner*> pointers;
  for (auto& owner : owners) pointers.push_back(owner.get());

  std::int64_t before = queries();
  zkcore::platform::prefetch_related(session(), std::span<Owner* const>(pointers), "owner", &Owner::samples);
  EXPECT_EQ(queries() - before, 1);
  EXPECT_EQ(codes(*owners[0]), (std::vector<std::string>{"alpha", "beta"}));
  // Owner b has no samples, and that too must be remembered: an empty result taken for not loaded
  // would cost another query and break the final count.
  EXPECT_EQ(codes(*owners[1]), std::vector<std::string>{});
  EXPECT_EQ(codes(*owners[2]), std::vector<std::string>{"gamma"});
  EXPECT_EQ(queries() - before, 1);
}

TEST_F(PrefetchTest, WithoutPrefetchEachReadQueriesAnew) {
  auto owner = stored_owner();
  // This empty result must not be kept, or the sample saved next would be missing from the second
  // read.
  EXPECT_TRUE(codes(*owner).empty());
  auto sample = new_sample(*owner);
  zkcore::platform::save_record(*sample);
  EXPECT_EQ(codes(*owner), std::vector<std::string>{"alpha"});
}

}  // namespace
