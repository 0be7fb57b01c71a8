// legctl --version.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/version.h"

namespace {

using ::testing::MatchesRegex;

test_support::LegctlOutcome legctl(const std::vector<std::string>& args) {
  test_support::TempDir dir;
  return test_support::run_legctl(dir.path(), {{args}}).front();
}

TEST(LegctlVersionTest, NamesTheReleaseTheCommitAndTheStoreSchema) {
  std::string expected = std::string("legctl ") + ZKCORE_LEG_VERSION + " \\(commit [0-9a-z-]+\\), store schema " +
                         std::to_string(platform::kSchemaVersion) + "\n";
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    auto run = legctl({flag});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, MatchesRegex(expected));
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
