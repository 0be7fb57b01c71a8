// The state vocabulary: groups compare exactly, and the choice lists keep
// their order.

#include "zkcore_leg/leg/vocabulary.h"

#include <gtest/gtest.h>

namespace {

using namespace zkcore::leg;

TEST(VocabularyTest, GroupMembershipIsExact) {
  EXPECT_TRUE(is_in(LEG_DOWN_STATES, "pending"));
  EXPECT_TRUE(is_in(LEG_TESTING_STATES, "analyzing"));
  EXPECT_TRUE(is_in(LEG_UP_STATES, LEG_SSL_UP_STATE));
  EXPECT_TRUE(is_in(LEG_INACTIVE_STATES, ""));
  EXPECT_TRUE(is_in(LEG_INACTIVE_STATES, "unknown"));
  // Case and surrounding spaces both matter: a state must match a group's entry character for
  // character. The streamed value shows which variant failed.
  for (const char* near_miss : {"Up", "up ", " up", "UP"}) EXPECT_FALSE(is_in(LEG_UP_STATES, near_miss)) << near_miss;
  // "unknown" is an inactive leg state, yet as a flapping value it doesn't count as flapping.
  for (const char* healthy : {"unknown", "healthy", "not detecting"}) EXPECT_FALSE(is_in(LEG_FLAPPING_STATES, healthy));
  EXPECT_TRUE(is_in(LEG_FLAPPING_STATES, FLAPPING_CHOICES.flapping_down));
}

TEST(VocabularyTest, ChoiceListsInOrder) {
  // Fatal if the size differs, so index 9 below can't read past the end of the array.
  ASSERT_EQ(std::size(STATE_CHOICES), 10u);
  EXPECT_EQ(STATE_CHOICES[0].value, "unknown");
  EXPECT_EQ(STATE_CHOICES[9].label, "SSL initializing (waiting for client)");
  ASSERT_EQ(std::size(FlappingChoices::choices), 6u);
  EXPECT_EQ(FlappingChoices::choices[5].label, "Not Detecting");
  // Counted in seconds: 10 * 60 = 600.
  EXPECT_EQ(TEN_MINUTES, 600);
}

}  // namespace
