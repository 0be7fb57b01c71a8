// legctl --version, and the completions legctl gives the shell
// (`legctl __complete WORD...`, what packaging/bash-completion/legctl runs).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/version.h"

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

test_support::LegctlOutcome legctl(const std::vector<std::string>& args) {
  test_support::TempDir dir;
  return test_support::run_legctl(dir.path(), {{args}}).front();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LegctlVersionTest, NamesTheReleaseTheCommitAndTheStoreSchema) {
  std::string expected = std::string("legctl ") + ZKCORE_LEG_VERSION + " \\(commit [0-9a-z-]+\\), store schema " +
                         std::to_string(zkcore::platform::kSchemaVersion) + "\n";
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    auto run = legctl({flag});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, MatchesRegex(expected));
    EXPECT_EQ(run.err, "");
  }
}

struct CompletionCase {
  std::vector<std::string> words;  // before the word being completed
  std::vector<std::string> offered;
  std::vector<std::string> not_offered;
};

TEST(LegctlCompletionTest, OffersTheSubcommandsAndOptionsOfTheCommandTheWordsName) {
  const std::vector<CompletionCase> cases = {
      {{},
       {"migrate", "leg", "metrics", "--db", "--config", "--json", "--version", "--help"},
       {"create", "__complete"}},
      {{"leg"}, {"create", "renew-dhcp", "--help", "--db", "--json"}, {"migrate", "report"}},
      {{"status"}, {"report"}, {"create"}},
      {{"leg", "create"}, {"--show-secrets", "--db"}, {"create", "update"}},
      // An option's value is not taken for a command; a flag takes no value.
      {{"--db", "sqlite:leg", "leg"}, {"create"}, {"migrate"}},
      {{"--db=sqlite:leg", "leg"}, {"create"}, {"migrate"}},
      {{"--json", "leg"}, {"create"}, {"migrate"}},
      {{"leg", "show", "3"}, {"--show-secrets"}, {"create"}},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto run = legctl(args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto candidates = lines(run.out);
    for (const auto& word : c.offered) EXPECT_THAT(candidates, Contains(word));
    for (const auto& word : c.not_offered) EXPECT_THAT(candidates, Not(Contains(word)));
  }
}

TEST(LegctlCompletionTest, OffersNothingWhereAnOptionWantsItsValue) {
  // The shell then completes a file name.
  for (std::vector<std::string> words : {std::vector<std::string>{"--db"}, {"leg", "--config"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    words.insert(words.begin(), "__complete");
    auto run = legctl(words);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(lines(run.out), IsEmpty());
  }
}

}  // namespace
