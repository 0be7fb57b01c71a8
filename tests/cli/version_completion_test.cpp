// legctl --version, and the completions legctl gives the shell
// (`legctl __complete WORD...`, what packaging/bash-completion/legctl runs):
// the commands and options, and what arguments take, from the store when it
// can be read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "legctl_store_test.h"
#include "support/temp_dir.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/version.h"

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Runs legctl in a process-like way, with a word list in and an exit status, stdout and stderr
// out, and checks what it prints. Each call makes its own temporary directory, which lives until
// the outcome has been copied out, so calls share no files there. The version test holds the whole
// of stdout against one pattern. The completion tests put the words typed so far after __complete,
// split stdout into lines and look for whole candidates among them.
test_support::LegctlOutcome legctl(const std::vector<std::string>& args) {
  test_support::TempDir dir;
  return test_support::run_legctl(dir.path(), {{args}}).front();
}

// A closing newline adds no entry: "a\nb\n" gives {"a", "b"}, and an empty text gives an empty
// vector, which the IsEmpty check below relies on.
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
  // With no words typed the top-level names are due, but neither create, which belongs under leg,
  // nor __complete itself.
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
    // Contains compares whole lines, so a longer candidate that merely holds the word does not
    // count.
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
    // Having nothing to offer is still a success: status 0 with empty output.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(lines(run.out), IsEmpty());
  }
}

// The subcommands alone, for what walks the command tree (the manual page):
// none of the options or argument values that completion offers.
TEST(LegctlCompletionTest, CommandsListsTheSubcommandsAlone) {
  auto run = legctl({"__commands", "leg"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto names = lines(run.out);
  EXPECT_THAT(names, Contains("create"));
  EXPECT_THAT(names, Contains("history"));
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with("-")) << name;
  EXPECT_THAT(lines(legctl({"__commands", "leg", "create", "interfaceleg"}).out), IsEmpty());
}

// On the test store (legs 10 and 11 on eth0 of bonds 1 and 2, nodes 1 and 2,
// provider profile 1): leg types, ids, reporting nodes, choices, and the
// fields a command's FIELD=VALUE arguments may set, with the values known of
// them.
class StoreCompletionTest : public test_support::LegctlStoreTest {};

TEST_F(StoreCompletionTest, OffersWhatEachArgumentTakes) {
  const std::vector<CompletionCase> cases = {
      {{"leg", "show"}, {"10", "11", "--show-secrets"}, {"1", "show"}},
      {{"leg", "history", "--start", "-1d"}, {"10", "11"}, {}},
      {{"addressing", "create"}, {"10", "11"}, {"dhcp"}},
      {{"leg", "create"}, {"interfaceleg", "mobilebroadbandleg", "--secret-file"}, {"leg", "10"}},
      {{"leg", "create", "mobilebroadbandleg"},
       {"bond=", "bond=1", "bond=2", "provider=1", "link_mode=idle", "roaming=false", "note=", "access_modes="},
       {"mobilebroadbandleg", "tunnel_port=", "id=", "bond=10"}},
      {{"leg", "create", "nosuchleg"}, {"--secret-file"}, {"bond="}},
      {{"leg", "update", "10"}, {"note=", "link_mode=active", "interface=1"}, {"bond=", "tunnel_port="}},
      {{"leg", "update", "99"}, {"--secret-file"}, {"note="}},
      {{"status", "report"}, {"bonder", "aggregator", "1", "2"}, {"10"}},
      {{"status", "report", "aggregator"}, {"10", "11"}, {"bonder"}},
      {{"status", "report", "aggregator", "10", "state=up"},
       {"state=ssl up", "flapping=healthy", "in_bond=true", "state_updated="},
       {"leg=", "reporter="}},
      {{"leg", "list", "--bond"}, {"1", "2"}, {"--bond", "10"}},
      {{"token", "create", "--scope"}, {"node", "read", "write"}, {"--note"}},
      {{"token", "create", "--node"}, {"1", "2"}, {}},
      {{"leg", "config", "10", "--format"}, {"1", "2"}, {"10"}},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::vector<std::string> args = {"__complete", "--config", EXAMPLES_DIR "/legctl.toml", "--db", url()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto run = test_support::run_legctl(dir(), {{args}}).front();
    ASSERT_EQ(run.status, 0) << run.err;
    auto candidates = lines(run.out);
    for (const auto& word : c.offered) EXPECT_THAT(candidates, Contains(word));
    for (const auto& word : c.not_offered) EXPECT_THAT(candidates, Not(Contains(word)));
  }
}

// A store that cannot be read (none made yet, the default one) offers no ids,
// says nothing, and is not created by asking.
TEST_F(StoreCompletionTest, AStoreThatCannotBeReadOffersNoIdsQuietly) {
  for (const std::vector<std::string>& store :
       std::vector<std::vector<std::string>>{{"--db", "sqlite:" + (dir() / "none.sqlite3").string()}, {}}) {
    SCOPED_TRACE(::testing::PrintToString(store));
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), store.begin(), store.end());
    for (const char* word : {"leg", "show"}) args.emplace_back(word);
    auto run = test_support::run_legctl(dir(), {{args}}).front();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(lines(run.out), Contains("--show-secrets"));
    EXPECT_THAT(lines(run.out), Not(Contains("10")));
  }
  EXPECT_FALSE(std::filesystem::exists(dir() / "none.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "home" / ".local" / "share" / "legctl"));
}

}  // namespace
