// token create through the real binary: what it says of the token it made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legctl_store_test.h"

namespace {

using test_support::LegctlOutcome;

class TokenCommandsTest : public test_support::LegctlStoreTest {};

TEST_F(TokenCommandsTest, CreateNamesTheScopeAndTheNodeOnce) {
  struct Case {
    std::vector<std::string> options;
    std::string first_line;  // up to the token's public id, then after it
    std::string after_id;
  };
  const Case cases[] = {
      {{"--scope", "node", "--node", "1"}, "Created node token ", " for node 1"},
      {{"--scope", "read"}, "Created read token ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = {"token", "create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    LegctlOutcome created = legctl(args);
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_THAT(created.out, testing::MatchesRegex(c.first_line + "[0-9a-f]+" + c.after_id + "\n[^\n]+\n.*"));
  }
}

}  // namespace
