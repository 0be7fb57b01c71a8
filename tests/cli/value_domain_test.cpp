// The values legctl takes and gives are the same on both stores: JSON nested
// past the limit, however deep, and timestamps outside the years 1 to 9999
// are field errors before the store sees them; a fixture that is not JSON is
// refused by place, never quoting its text; and a value that only a damaged
// store holds is named, record and field, while the rest is still written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::HasSubstr;
using ::testing::Not;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class ValueDomainTest : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(legctl({"migrate"}).status, 0);
    LegctlOutcome loaded = legctl({"loaddata", EXAMPLES_DIR "/surroundings.json"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    LegctlOutcome created = legctl({"--json", "leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"});
    ASSERT_EQ(created.status, 0) << created.err;
    leg_ = std::to_string(Json::parse(created.out).at("id").get<std::int64_t>());
  }

  LegctlOutcome legctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", EXAMPLES_DIR "/legctl.toml", "--db", url()});
    // Log lines below warnings would share stderr with the errors the tests read.
    return test_support::run_legctl(dir_.path(), {{std::move(args), {"LEGCTL_LOG_LEVEL=warning"}}}).front();
  }

  // The field messages of a command that fails validation with --json.
  Json field_errors(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    LegctlOutcome outcome = legctl(std::move(args));
    EXPECT_EQ(outcome.status, 1) << outcome.err.substr(0, 500);
    Json error = Json::parse(outcome.err, nullptr, false);
    EXPECT_EQ(error.value("error", ""), "validation") << outcome.err.substr(0, 500);
    return error.is_object() ? error["fields"] : Json();
  }

  std::string write_file(const std::string& name, const std::string& text) {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  void execute(const std::string& sql, const std::vector<zkcore::platform::Value>& params) {
    store().connect()->execute(sql, params);
  }

  std::string leg_;
  test_support::TempDir dir_;
};

TEST_F(ValueDomainTest, DeepJsonAndTimestampsOutOfRangeAreFieldErrors) {
  const std::vector<std::string> report = {"status", "report", "bonder", leg_};
  auto with = [&](std::vector<std::string> values) {
    std::vector<std::string> args = report;
    args.insert(args.end(), values.begin(), values.end());
    return args;
  };
  // 60,000 deep is a 120 KB argument, as a node report may bring it.
  for (std::size_t depth : {std::size_t{257}, std::size_t{60'000}}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(field_errors(with({"modem_modes=" + nested(depth)})),
              Json::parse(R"({"modem_modes": ["Ensure this value is nested at most 256 levels deep (it is deeper )"
                          R"(at line 1, column 257)."]})"));
  }
  const std::string range = "Ensure this timestamp is from 0001-01-01T00:00:00.000000Z to 9999-12-31T23:59:59.999999Z";
  Json timestamps =
      field_errors(with({"state_updated=0000-12-31T23:59:59Z", "rates_updated=9999-12-31T23:30:00-01:00"}));
  EXPECT_EQ(timestamps, Json({{"state_updated", {range + " (it is 0000-12-31T23:59:59.000000Z)."}},
                              {"rates_updated", {range + " (it is 10000-01-01T00:30:00.000000Z)."}}}));

  // At the edges, both stores keep them.
  LegctlOutcome stored = legctl(with({"--json", "modem_modes=" + nested(256), "state_updated=0001-01-01T00:00:00Z",
                                      "rates_updated=9999-12-31T23:59:59.999999Z"}));
  ASSERT_EQ(stored.status, 0) << stored.err;
  LegctlOutcome dumped = legctl({"dumpdata", "zkcore.mobilebroadbandlegstatus"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  Json fields = Json::parse(dumped.out).at(0).at("fields");
  EXPECT_EQ(fields["modem_modes"].dump(), nested(256));
  EXPECT_EQ(fields["state_updated"], "0001-01-01T00:00:00.000000Z");
  EXPECT_EQ(fields["rates_updated"], "9999-12-31T23:59:59.999999Z");
}

TEST_F(ValueDomainTest, FixturesNestedTooDeeplyOrMalformedAreRefusedByPlaceNeverByText) {
  const std::string status =
      R"({"model": "zkcore.mobilebroadbandlegstatus", "fields": {"leg": )" + leg_ + R"(, "modem_modes": )";
  const std::string deep =
      write_file("deep.json", R"([{"model": "zkcore.bond", "pk": 7, "fields": {"space": 1, "bonder": 1, "name": "x"}},)"
                              "\n" +
                                  status + nested(100'000) + "}}]");
  LegctlOutcome refused = legctl({"loaddata", deep});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "legctl: error: " + deep +
                             ": record 1\n  modem_modes: Ensure this value is nested at most 256 levels deep (it is "
                             "deeper at line 2, column " +
                             std::to_string(status.size() + 257) + ").\n");
  EXPECT_EQ(legctl({"dumpdata", "zkcore.bond"}).out.find("\"pk\": 7"), std::string::npos) << "nothing was stored";

  const std::string malformed =
      write_file("malformed.json", "[{\"model\": \"auth.user\", \"fields\": {\"username\": \"HUNTER2SECRET}}]");
  LegctlOutcome text = legctl({"loaddata", malformed});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "legctl: error: " + malformed +
                          ": not valid JSON: parse error at line 1, column 65: syntax error while parsing value - "
                          "invalid string: missing closing quote\n");
  LegctlOutcome json = legctl({"--json", "loaddata", malformed});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(Json::parse(json.err).value("message", ""),
            malformed +
                ": not valid JSON: parse error at line 1, column 65: syntax error while parsing value - "
                "invalid string: missing closing quote");
  EXPECT_THAT(text.err + json.err, Not(HasSubstr("HUNTER2")));
}

// Written by other means than legctl (a store damaged, or kept from before
// these checks): a document nested past the limit, on both stores; a text
// that is not valid UTF-8, which only SQLite can hold.
TEST_F(ValueDomainTest, DamagedStoredValuesAreNamedAndTheRestIsWritten) {
  ASSERT_EQ(legctl({"status", "report", "bonder", leg_, "state=up", "modem_modes=[]"}).status, 0);
  LegctlOutcome before = legctl({"dumpdata"});
  ASSERT_EQ(before.status, 0) << before.err;
  execute("UPDATE zkcore_mobilebroadbandlegstatus SET modem_modes = ?", {zkcore::platform::Value{nested(300)}});
  std::vector<std::string> named = {
      "zkcore.MobileBroadbandLegStatus pk 1: modem_modes: the stored JSON text cannot be read"};
  if (!on_postgres()) {
    execute("UPDATE zkcore_leg SET note = ? WHERE id = ?",
            {zkcore::platform::Value{"roof\xff"}, zkcore::platform::Value{std::int64_t{std::stoll(leg_)}}});
    named.push_back("zkcore.MobileBroadbandLeg pk " + leg_ + ": note: the stored text is not valid UTF-8");
  }

  // The whole dump is written, the damaged values repaired, and it fails
  // naming each: it is not the store's faithful copy.
  LegctlOutcome dumped = legctl({"dumpdata"});
  EXPECT_EQ(dumped.status, 1);
  Json document = Json::parse(dumped.out, nullptr, false);
  ASSERT_TRUE(document.is_array()) << dumped.out.substr(0, 200);
  EXPECT_EQ(document.size(), Json::parse(before.out).size());
  for (const std::string& name : named) EXPECT_THAT(dumped.err, HasSubstr(name));
  EXPECT_THAT(dumped.err, ::testing::StartsWith("legctl: error: the dump differs from the store"));
  LegctlOutcome as_json = legctl({"--json", "dumpdata"});
  EXPECT_EQ(as_json.status, 1);
  EXPECT_EQ(as_json.out, dumped.out);
  Json error = Json::parse(as_json.err, nullptr, false);
  EXPECT_EQ(error.value("error", ""), "validation");
  for (const std::string& name : named) EXPECT_THAT(error.value("message", ""), HasSubstr(name));

  // The damaged report cannot be stored again until the damage is replaced.
  Json refusal = field_errors({"status", "report", "bonder", leg_, "state=down"});
  EXPECT_EQ(refusal, Json::parse(R"({"modem_modes": ["Ensure this value is nested at most 256 levels deep (it is )"
                                 R"(deeper at line 1, column 257)."]})"));
  EXPECT_EQ(legctl({"status", "report", "bonder", leg_, "state=down", "modem_modes=[]"}).status, 0);

  // A view of a damaged record is written whole, with a warning naming it.
  if (!on_postgres()) {
    LegctlOutcome shown = legctl({"--json", "leg", "show", leg_});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(Json::parse(shown.out, nullptr, false).value("note", ""), "roof\xef\xbf\xbd");
    EXPECT_THAT(shown.err, HasSubstr("WARNING platform.orm: " + named[1]));
  }
}

}  // namespace
