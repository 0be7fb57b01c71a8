// The state vocabulary: groups compare exactly, and the choice lists keep
// their order.

#include "zkcore_leg/leg/vocabulary.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace zkcore::leg;

TEST(VocabularyTest, GroupMembershipIsExact) {
  EXPECT_TRUE(is_in(LEG_DOWN_STATES, "pending"));
  EXPECT_TRUE(is_in(LEG_TESTING_STATES, "analyzing"));
  // Uses the named constant, so the SSL state's membership is tied to the value other code refers
  // to.
  EXPECT_TRUE(is_in(LEG_UP_STATES, LEG_SSL_UP_STATE));
  // The empty string is a member in its own right, so a state that is still blank counts as
  // inactive.
  EXPECT_TRUE(is_in(LEG_INACTIVE_STATES, ""));
  EXPECT_TRUE(is_in(LEG_INACTIVE_STATES, "unknown"));
  // Differences in case or surrounding spaces are enough to fall outside a group. Callers must
  // pass the stored value unchanged.
  for (const char* near_miss : {"Up", "up ", " up", "UP"}) EXPECT_FALSE(is_in(LEG_UP_STATES, near_miss)) << near_miss;
  // "unknown" is in the inactive group above but not in this one, since a flapping value that is
  // not known does not count as flapping.
  for (const char* healthy : {"unknown", "healthy", "not detecting"}) EXPECT_FALSE(is_in(LEG_FLAPPING_STATES, healthy));
  for (std::string_view flapping :
       {FLAPPING_CHOICES.flapping, FLAPPING_CHOICES.flapping_down, FLAPPING_CHOICES.flapping_up}) {
    EXPECT_TRUE(is_in(LEG_FLAPPING_STATES, flapping)) << flapping;
  }
}

using Entries = std::vector<std::pair<std::string_view, std::string_view>>;

// Taking the array by reference lets N be deduced, so no entry can be left out by a wrong count.
// The pairs hold views, so the text must outlive the result.
template <std::size_t N>
Entries entries(const zkcore::platform::Choice (&choices)[N]) {
  Entries out;
  for (const zkcore::platform::Choice& choice : choices) out.emplace_back(choice.value, choice.label);
  return out;
}

TEST(VocabularyTest, ChoiceListsInOrder) {
  const Entries states = {
      {"unknown", "Unknown"},
      {"down", "Down"},
      {"up", "Up"},
      {"testing", "Testing"},
      {"analyzing", "Analyzing"},
      {"pending", "Pending"},
      {"ssl up", "SSL Up"},
      {"ssl init", "SSL initializing"},
      {"ssl init waiting for mtu", "SSL initializing (waiting for MTU)"},
      {"ssl init waiting for client", "SSL initializing (waiting for client)"},
  };
  // Comparing whole vectors catches a missing, extra or moved entry as well as a changed label.
  EXPECT_EQ(entries(STATE_CHOICES), states);
  const Entries flapping = {
      {"unknown", "Unknown"},         {"healthy", "Healthy"},
      {"flapping", "Flapping"},       {"flapping down", "Flapping Down"},
      {"flapping up", "Flapping Up"}, {"not detecting", "Not Detecting"},
  };
  EXPECT_EQ(entries(FlappingChoices::choices), flapping);
  EXPECT_EQ(TEN_MINUTES, 600);
}

}  // namespace
