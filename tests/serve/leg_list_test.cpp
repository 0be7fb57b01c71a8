// The service's leg list reads a constant number of queries whatever the
// number of legs, the bonds' spaces and the reports' times included.

#include "zkcore_leg/app/leg_list.h"

#include <gtest/gtest.h>

#include "support/interface_fixtures.h"

namespace {

class LegListTest : public test_support::InterfaceLegTest {};

TEST_F(LegListTest, TheListTakesTheSameQueriesForOneLegAndForMany) {
  std::int64_t eth1 = stored_interface<zkcore::platform::EthernetInterface>(*bonder_->id, "eth1");
  saved_leg();
  std::int64_t before = queries();
  nlohmann::ordered_json one = zkcore::app::leg_rows(*session_, {.bond = *bond_->id});
  std::int64_t for_one = queries() - before;
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at(0).at("text"), "Interface leg " + one.at(0).at("id").dump() + ", eth0");
  EXPECT_EQ(one.at(0).at("space"), *bond_->space.id());
  EXPECT_TRUE(one.at(0).at("bonder_reported").is_null());

  for (int i = 0; i < 20; ++i) saved_leg(i % 2 ? eth0_ : eth1);
  before = queries();
  nlohmann::ordered_json many = zkcore::app::leg_rows(*session_, {.bond = *bond_->id});
  EXPECT_EQ(queries() - before, for_one);
  ASSERT_EQ(many.size(), 21u);
  EXPECT_EQ(many.at(1).at("text"), "Interface leg " + many.at(1).at("id").dump() + ", eth1");
  EXPECT_EQ(zkcore::app::leg_rows(*session_, {.overall_state = "up"}).size(), 0u);
}

}  // namespace
