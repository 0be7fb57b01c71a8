// legctl's leg commands run as an operator or a script runs them: the real
// binary on the test store, loaded with the example fixture and a few legs of
// its own, checked by exit status and output.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "legctl_runner.h"
#include "support/cache_store.h"
#include "support/fixture_secrets.h"
#include "support/pg_proxy.h"
#include "support/port_release_fault.h"
#include "support/report_columns.h"
#include "support/temp_dir.h"
#include "support/test_influx.h"
#include "support/test_store.h"
#include "zkcore_leg/platform/services/named_lock.h"
#include "zkcore_leg/platform/store/value.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Two interface legs on the bonder's eth0, one with a DHCP addressing and one
// with a PPPoE addressing (whose password is a secret), and a tuning run of
// the first leg that the example user admin submitted.
constexpr const char* kLegsFixture = R"([
  {"model": "zkcore.interfaceleg", "pk": 10, "fields": {
    "bond": 1, "interface": 1, "tunnel_port": 6000, "down_speed": 100.0, "up_speed": 10.0}},
  {"model": "zkcore.dhcpaddressing", "pk": 1, "fields": {"leg": 10}},
  {"model": "zkcore.interfaceleg", "pk": 12, "fields": {
    "bond": 1, "interface": 1, "tunnel_port": 6002, "down_speed": 100.0, "up_speed": 10.0}},
  {"model": "zkcore.pppoeaddressing", "pk": 2, "fields": {"leg": 12, "username": "customer", "password": "s3cret"}},
  {"model": "zkspeedtest.legtunerfacade", "pk": 1, "fields": {
    "leg": 10, "state_string": "running", "status": "Measuring upload", "submitted_by": 1}}
])";

// After the tunnel service last started on both sides of the example bond,
// and before it.
constexpr const char* kRecent = "2026-12-10T00:00:00Z";
// Older than the example bond's last tunnel start, so an adjusted rate stamped with it is not
// recent. In the explain test a rate of 40 of 100 would be below both cut-offs, yet the speed
// state stays "ok" because the other node's rate carries this time.
constexpr const char* kStale = "2026-11-01T00:00:00Z";

// Each test gets a store that SetUp has migrated and filled, and drives the binary through the
// helpers below. A run goes from json() to legctl() to legctl_at(), which adds the configuration
// and store options and the quiet log level. Tests that go through a proxy call legctl_at() with
// the proxy's URL and check the result on the store itself.
class LegCommandsTest : public test_support::StoreTest {
 protected:
  // The store starts with two legs, 10 and 12, on ports 6000 and 6002. The tests count on that:
  // the next port is 6003, and a list after one create has three rows.
  void SetUp() override {
    StoreTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be looked for here before any command runs on the store.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(legctl({"migrate"}).status, 0);
    std::string legs = write_file("legs.json", kLegsFixture);
    // The surroundings come first: the legs name bond 1 and interface 1, and the tuning run names
    // user 1, and legs.json defines none of these.
    LegctlOutcome loaded = legctl({"loaddata", EXAMPLES_DIR "/surroundings.json", legs});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
  }

  std::vector<std::string> command_line(std::vector<std::string> args, const std::string& store_url) const {
    // The global options go in front of the subcommand. The list is taken by value, so a caller
    // can use its own again.
    args.insert(args.begin(), {"--config", EXAMPLES_DIR "/legctl.toml", "--db", store_url});
    return args;
  }
  std::vector<std::string> command_line(std::vector<std::string> args) const {
    return command_line(std::move(args), url());
  }

  // legctl on the test store, or reaching it by `store_url` (a proxy).
  LegctlOutcome legctl_at(const std::string& store_url, std::vector<std::string> args,
                          std::vector<std::string> env = {}) {
    // The quiet log level joins whatever variables the test gives, so that stderr can be compared
    // or parsed as a whole.
    env.insert(env.end(), kQuiet.begin(), kQuiet.end());
    // run_legctl takes a list of runs and gives an outcome for each; here one run goes in and its
    // outcome is taken from the front.
    return test_support::run_legctl(dir_.path(), {{command_line(std::move(args), store_url), env}}).front();
  }
  LegctlOutcome legctl(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return legctl_at(url(), std::move(args), std::move(env));
  }

  // The one JSON document of a command that succeeds.
  Json json(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The flag goes last, after the subcommand and its arguments, so callers leave it out. Tests
    // that expect a failure cannot use this helper, because it expects exit status 0; they add the
    // flag themselves and read stderr.
    args.push_back("--json");
    LegctlOutcome outcome = legctl(args, std::move(env));
    // This is EXPECT and not ASSERT because a fatal assertion needs a function that returns void.
    // A failed command is recorded here with its stderr, and the test goes on.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The last argument turns off parse exceptions: output that is not JSON gives a discarded
    // value, for which is_object() is false.
    return Json::parse(outcome.out, nullptr, false);
  }

  // Stores a leg whose id no other test run uses, so that the history
  // points a run writes into the shared time-series server are read by that
  // run alone; returns its id, or "" when it could not be stored.
  std::string stored_history_leg() {
    // The id lies between 1,000,000,000 and 1,999,999,999: far from the fixture's 10 and 12, and
    // still below 2,147,483,647, the largest signed 32-bit integer.
    const std::string leg = std::to_string(std::random_device()() % 1'000'000'000 + 1'000'000'000);
    LegctlOutcome loaded = legctl(
        {"loaddata", write_file("leg.json", R"([{"model": "zkcore.interfaceleg", "pk": )" + leg +
                                                R"(, "fields": {"bond": 1, "interface": 1, "tunnel_port": 6100}}])")});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    return loaded.status == 0 ? leg : "";
  }

  // Creates a leg with the two references it cannot do without, then `fields` as further
  // FIELD=VALUE arguments, and returns its id, or 0 when the document has none. Each call takes
  // the next free tunnel port, which matters to tests that expect a certain port afterwards.
  std::int64_t create_mobile_broadband_leg(std::vector<std::string> fields = {}) {
    std::vector<std::string> args = {"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"};
    args.insert(args.end(), fields.begin(), fields.end());
    return json(args).value("id", std::int64_t{0});
  }

  // Stores one report as a node would. The reporter is a side of the bond ("bonder", "aggregator")
  // or a node id. The ASSERT leaves this helper alone: a refused report fails the test but does
  // not stop its body.
  void report(const std::string& reporter, std::int64_t leg, std::vector<std::string> values) {
    std::vector<std::string> args = {"status", "report", reporter, std::to_string(leg)};
    args.insert(args.end(), values.begin(), values.end());
    LegctlOutcome outcome = legctl(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }

  // The stream is a temporary that is closed at the end of its statement, so the text is on disk
  // before the path is handed to a command. Writing the same name again replaces the file.
  std::string write_file(const std::string& name, const std::string& text) {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Log lines would share stderr with the errors the tests read.
  const std::vector<std::string> kQuiet = {"LEGCTL_LOG_LEVEL=warning"};
  // Holds the files a test writes and is passed to each run of legctl. As a member it lives until
  // the test body is done, so the paths made from it stay valid.
  test_support::TempDir dir_;
};

// Follows one leg through its whole life and checks after each step that the printed document
// agrees with what a later `leg show` reads back from the store.
TEST_F(LegCommandsTest, CreateUpdateAndDeleteAMobileBroadbandLeg) {
  Json created = json({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "sim_pin=1234",
                       "access_modes=4g,5g", "note=roof antenna"});
  // Stops here if the create failed, since the lookups by key below need an object.
  ASSERT_TRUE(created.is_object());
  const std::string id = std::to_string(created.value("id", 0));
  // The defaults of a new leg, from the configuration file and the settings
  // record; the port after the largest one stored (the fixture's 6002); the
  // live state of a leg that no node has reported yet.
  EXPECT_EQ(created["type"], "mobilebroadbandleg");
  EXPECT_EQ(created["link_mode"], "active");
  EXPECT_EQ(created["bandwidth_adaptation_warn"], 80);
  EXPECT_EQ(created["down_speed"], 100000.0);
  EXPECT_EQ(created["tunnel_port"], 6003);
  // A list field is given as one comma-separated argument and comes back as a JSON array.
  EXPECT_EQ(created["access_modes"], Json::parse(R"(["4g", "5g"])"));
  EXPECT_EQ(created["note"], "roof antenna");
  // The PIN is masked even in the answer to the command that set it; --show-secrets below proves
  // that the real value was stored.
  EXPECT_EQ(created["sim_pin"], "********");
  EXPECT_EQ(created["overall_state"], "not monitored");
  EXPECT_EQ(created["bonder_status"], nullptr);
  // Only the presence of these keys is checked, because scripts may read them whatever their value
  // is, null included.
  for (const char* key : {"text", "is_enabled", "is_up", "in_bond", "overall_state", "speed_state", "encryption_state",
                          "is_tunnel_bypassing", "allow_local_web_server_access", "aggregator_status"}) {
    EXPECT_TRUE(created.contains(key)) << key;
  }
  EXPECT_EQ(json({"leg", "show", id, "--show-secrets"})["sim_pin"], "1234");

  // Nothing after the equals sign means the empty string, which clears the note; it is not taken
  // for a missing value.
  Json updated = json({"leg", "update", id, "link_mode=idle", "note="});
  EXPECT_EQ(updated["link_mode"], "idle");
  EXPECT_EQ(updated["note"], "");
  EXPECT_EQ(updated["is_up"], false);
  // An update keeps the port that the leg got when it was created.
  EXPECT_EQ(updated["tunnel_port"], 6003);
  // Comparing whole documents shows that update prints what was stored, including the live state,
  // and not just an echo of its arguments.
  EXPECT_EQ(json({"leg", "show", id}), updated);

  Json deleted = json({"leg", "delete", id, "--user", "admin"});
  EXPECT_EQ(deleted["deleted"], true);
  // Exit status 3 stands for "not found", as in the refusals tested below.
  EXPECT_EQ(legctl({"leg", "show", id}).status, 3);
  // Leg 10 shares the bond with the deleted leg and must still be there. The plain text form is
  // checked on it as well: the heading, and the line for a node that has not reported.
  LegctlOutcome shown = legctl({"leg", "show", "10"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, AllOf(StartsWith("Interface leg 10, eth0\n"), HasSubstr("overall_state"),
                               HasSubstr("bonder      no report")));
}

// A secret field read from a file or standard input instead of an argument
// that every user can see: without one final line ending, and every mistake
// a usage error that names the field, never the secret.
TEST_F(LegCommandsTest, SecretsAreReadFromAFileOrStandardInput) {
  // The file ends with a newline, as most editors leave it; the stored PIN must come without it.
  const std::string pin_file = write_file("pin", std::string(test_support::kSimPin) + "\n");
  Json created = json({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "--secret-file",
                       "sim_pin=" + pin_file, "note=roof"});
  const std::string id = std::to_string(created.value("id", 0));
  EXPECT_EQ(created["sim_pin"], "********");
  EXPECT_EQ(created["note"], "roof");
  // Reads the PIN from the store at each call, so it can be used again after every update.
  auto shown_pin = [&] { return json({"leg", "show", id, "--show-secrets"})["sim_pin"]; };
  EXPECT_EQ(shown_pin(), test_support::kSimPin);

  // Builds the run by hand because the legctl() helper has no way to pass standard input, which is
  // the third member of the run.
  auto update_from_stdin = [&](const std::string& input, std::vector<std::string> args) {
    args.insert(args.begin(), {"leg", "update", id});
    return test_support::run_legctl(dir_.path(), {{command_line(args), kQuiet, input}}).front();
  };
  // One line ending is removed and no more: "8765\r\n" loses both characters of its CRLF, while
  // "12\n\n" keeps its first newline and is stored as "12\n". Empty input is valid and stores an
  // empty PIN. That pair must stay last, since the check after the refusals expects the PIN to be
  // empty.
  const std::pair<std::string, std::string> inputs[] = {
      {"8765\r\n", "8765"}, {"12\n\n", "12\n"}, {"5555", "5555"}, {"", ""}};
  for (const auto& [input, stored] : inputs) {
    LegctlOutcome updated = update_from_stdin(input, {"--secret-file", "sim_pin=-", "link_mode=idle"});
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(shown_pin(), stored) << input;
  }

  // The text differs from the file's name, "secret", because some messages name the path and the
  // test looks for this text in them.
  const std::string secret = "s3cret-pin";
  const std::string secret_file = write_file("secret", secret);
  const std::string directory = dir_.path().string();
  // Each pair is a set of arguments and the message it must give. They cover a field that is not
  // secret, a missing or empty path, standard input asked for twice, a path that does not exist or
  // is a directory, a field given both ways, and an unknown field.
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--secret-file", "note=" + secret_file}, "field \"note\" is not a secret: give it as note=VALUE"},
      {{"--secret-file", "sim_pin"}, "--secret-file \"sim_pin\" is not FIELD=PATH"},
      {{"--secret-file", "sim_pin="}, "--secret-file \"sim_pin=\" is not FIELD=PATH"},
      {{"--secret-file", "sim_pin=-", "--secret-file", "sim_pin=-"},
       "--secret-file reads standard input for one field only"},
      {{"--secret-file", "sim_pin=/nonexistent/pin"},
       "cannot read field \"sim_pin\" from /nonexistent/pin: No such file or directory"},
      {{"--secret-file", "sim_pin=" + directory},
       "cannot read field \"sim_pin\" from " + directory + ": Is a directory"},
      {{"sim_pin=1", "--secret-file", "sim_pin=" + secret_file}, "field \"sim_pin\" is given twice"},
      {{"--secret-file", "pin=" + secret_file}, "unknown field \"pin\" of Mobile broadband leg"},
  };
  for (const auto& [args, message] : refusals) {
    SCOPED_TRACE(testing::PrintToString(args));
    // The secret is also fed to standard input in each case, so a message that quoted what was
    // read from there would be caught just like one that quoted the file.
    LegctlOutcome refused = update_from_stdin(secret, args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr(message));
    EXPECT_THAT(refused.err, Not(HasSubstr(secret)));
  }
  // Still the empty PIN of the last accepted update: none of the refused commands stored anything.
  EXPECT_EQ(shown_pin(), "");

  // Both commands take secrets, so the help of each has to warn that arguments are visible and
  // name the other way to give them.
  for (const char* command : {"create", "update"}) {
    LegctlOutcome help = legctl({"leg", command, "--help"});
    EXPECT_THAT(help.out, AllOf(HasSubstr("Every user of the machine can read these arguments (ps)"),
                                HasSubstr("--secret-file FIELD=PATH")));
  }
  EXPECT_THAT(legctl({"--help"}).out, HasSubstr("Every user of the machine can read a password given here (ps)"));
}

// The leg's delete is under way in another session while the node's report
// is stored: on PostgreSQL the report waits for the delete to commit (SQLite
// lets one writer in at a time), and then finds the leg gone.
TEST_F(LegCommandsTest, ReportRacingTheDeleteOfItsLegIsNotFound) {
  // The leg and a first report exist before the race, so the second report would change a stored
  // one if the leg were not being deleted.
  const std::int64_t leg = create_mobile_broadband_leg();
  report("bonder", leg, {"state=up"});
  std::unique_ptr<zkcore::platform::Connection> deleting = store().connect();
  deleting->begin();
  // The row is deleted in a transaction that stays open, so this session holds its lock until the
  // commit below.
  deleting->execute("DELETE FROM zkcore_leg WHERE id = ?", {zkcore::platform::Value(leg)});
  LegctlOutcome racing;
  // The command needs a thread of its own because it may block until this thread commits. Its
  // outcome is written there and read after join(), so the two threads do not touch it at once.
  std::thread reporter([&] {
    racing = legctl({"status", "report", "bonder", std::to_string(leg), "state=down", "--json"});
  });
  if (on_postgres()) {
    // The expected answer of the query below: one other session is waiting.
    const zkcore::platform::Value blocked = std::int64_t{1};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // pg_locks, unlike pg_stat_activity, is read anew within a transaction.
    while (deleting->execute("SELECT count(DISTINCT pid) FROM pg_locks WHERE NOT granted AND "
                             "pg_backend_pid() = ANY(pg_blocking_pids(pid))")
                   .rows.at(0)
                   .at(0) != blocked &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The commit has to come before the join: the report waits for the lock that this transaction
  // holds, and joining first would make each wait for the other.
  deleting->commit();
  reporter.join();
  EXPECT_EQ(racing.status, 3) << racing.err;
  // The same answer as for a leg that was never there, so a script needs no special case for
  // losing the race.
  EXPECT_EQ(Json::parse(racing.err, nullptr, false).value("message", ""), "no leg has id " + std::to_string(leg));
}

// Each refusal with its exit status, kind and message; a validation error
// names each bad field with its reason, all at once.
TEST_F(LegCommandsTest, RefusalsNameTheFieldAndTheReason) {
  // `message` is looked for as a part of the error's message, so the empty one of the validation
  // cases matches anything; there `fields`, which is compared whole, carries the check.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string kind;
    std::string message;
    Json fields;
  };
  // Created before the refused commands, as the leg that the update and delete cases aim at. It is
  // also the third leg in the count at the end.
  const std::string mobile = std::to_string(create_mobile_broadband_leg());
  const std::vector<std::string> create = {"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"};
  // Takes the arguments by value, so `create` stays the same base for every case that extends it.
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Status 1 is for values that fail validation, 2 for a command line that is wrong in itself, 3
  // for a leg or user that does not exist. The first case has three bad fields, and all three must
  // be named in one answer. Unknown and read-only fields are usage errors, so they come with an
  // empty `fields`.
  const Case cases[] = {
      {with(create, {"bandwidth_adaptation_warn=101", "down_speed=fast", "link_mode=busy"}), 1, "validation", "",
       Json::parse(R"({"down_speed": ["\"fast\" is not a number"],
                       "link_mode": ["\"busy\" is not a valid choice (allowed: \"offline\", \"idle\", \"active\")."],
                       "bandwidth_adaptation_warn": ["Ensure this value is less than or equal to 100."]})")},
      {with(create, {"up_speed=-1"}), 1, "validation", "",
       Json::parse(R"({"up_speed": ["Ensure this value is greater than or equal to 0."]})")},
      {{"leg", "create", "interfaceleg", "bond=1"},
       1,
       "validation",
       "",
       Json::parse(R"({"interface": ["This field requires a value."]})")},
      {{"leg", "create", "mobilebroadbandleg", "provider=1"},
       1,
       "validation",
       "",
       Json::parse(R"({"bond": ["This field requires a value."]})")},
      // A reported value is not held to the choices, but to its validators.
      {{"status", "report", "bonder", "10", "state=" + std::string(33, 'u'), "in_bond=maybe"},
       1,
       "validation",
       "",
       Json::parse(R"({"in_bond": ["\"maybe\" is not true or false"],
                       "state": ["Ensure this value has at most 32 characters (it has 33)."]})")},
      {{"status", "report", "bonder", "10", "detected_packet_loss=2"},
       1,
       "validation",
       "",
       Json::parse(R"({"detected_packet_loss": ["Ensure this value is less than or equal to 1."]})")},
      {with(create, {"colour=red"}), 2, "usage",
       "unknown field \"colour\" of Mobile broadband leg (fields: bond, link_mode", Json::object()},
      {with(create, {"tunnel_port=7000"}), 2, "usage", "field \"tunnel_port\" cannot be set: it is not editable",
       Json::object()},
      {{"leg", "update", mobile, "bond=1"},
       2,
       "usage",
       "field \"bond\" cannot be set: it is given when the leg is created and cannot be changed",
       Json::object()},
      {{"leg", "update", mobile, "note"}, 2, "usage", "\"note\" is not FIELD=VALUE", Json::object()},
      {{"leg", "update", mobile, "note=a", "note=b"}, 2, "usage", "field \"note\" is given twice", Json::object()},
      {{"leg", "create", "dhcpleg"},
       2,
       "usage",
       "unknown leg type \"dhcpleg\" (known: interfaceleg, mobilebroadbandleg)",
       Json::object()},
      {{"status", "report", "bonder", "10", "leg=12"},
       2,
       "usage",
       "field \"leg\" cannot be set: it is given as LEG",
       Json::object()},
      {{"status", "report", "somebody", "10"}, 2, "usage", "REPORTER \"somebody\" is not a node id", Json::object()},
      {{"leg", "config", "10", "--version", "3"}, 2, "usage", "--version", Json::object()},
      {{"leg", "show", "999"}, 3, "not_found", "no leg has id 999", Json::object()},
      {{"leg", "delete", mobile, "--user", "nobody"}, 3, "not_found", "no user is named \"nobody\"", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    LegctlOutcome outcome = legctl(args);
    EXPECT_EQ(outcome.status, c.status);
    // Standard output stays empty on a refusal, so a script that reads it does not take an error
    // for a result.
    EXPECT_EQ(outcome.out, "");
    Json error = Json::parse(outcome.err, nullptr, false);
    ASSERT_TRUE(error.is_object()) << outcome.err;
    EXPECT_EQ(error["error"], c.kind);
    EXPECT_THAT(error.value("message", ""), HasSubstr(c.message));
    // The key is there for every kind of error, as an empty object when no field is to blame. The
    // comparison is exact, so a reason too many fails as well.
    EXPECT_EQ(error["fields"], c.fields);
  }
  // Nothing of the refused commands was stored.
  EXPECT_EQ(json({"leg", "list"}).size(), 3u);
  // The refused reports were about leg 10, which must still have none. One of them had a good and
  // a bad side to the same node, so a partly stored report would show here.
  EXPECT_EQ(json({"leg", "show", "10"})["bonder_status"], nullptr);

  // The same kind of error without --json: a heading, then one indented line for each field. The
  // value 0 is just below the smallest one allowed, 1.
  LegctlOutcome text = legctl(with(create, {"bandwidth_adaptation_warn=0"}));
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err,
            "legctl: error: invalid values\n  bandwidth_adaptation_warn: Ensure this value is greater than "
            "or equal to 1.\n");
}

// What a node reports is stored as it said it, and the live state reads it:
// an empty state is inactive like "unknown", a label ("Up") or an unknown
// flapping value is a member of no group.
TEST_F(LegCommandsTest, ReportsKeepWhatTheNodeSaidAndTheLiveStateReadsIt) {
  // The values that each node reports, in the FIELD=VALUE form of the command line, and the
  // overall state they must lead to.
  struct Case {
    std::vector<std::string> aggregator;
    std::vector<std::string> bonder;
    const char* overall_state;
  };
  // In turn: one side up is not enough when the other is empty; one "pending" side is enough for
  // "down"; a flapping side counts even with an empty state; "Up" is not "up". In the last case
  // "down " with its trailing space, "Flapping Up" and "flapping sometimes" match nothing, so the
  // bonder's "testing" decides.
  const Case cases[] = {
      {{"state=up"}, {"state="}, "not monitored"},
      {{"state=pending"}, {"state="}, "down"},
      {{"state=", "flapping=flapping"}, {"state=up"}, "flapping"},
      {{"state=Up"}, {"state=up"}, "not monitored"},
      {{"state=down ", "flapping=Flapping Up"}, {"state=testing", "flapping=flapping sometimes"}, "testing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.aggregator) + " " + testing::PrintToString(c.bonder));
    // A new leg for each case, since a second report changes the first and would keep the values
    // it does not name.
    const std::int64_t leg = create_mobile_broadband_leg();
    report("aggregator", leg, c.aggregator);
    report("bonder", leg, c.bonder);
    Json shown = json({"leg", "show", std::to_string(leg)});
    EXPECT_EQ(shown["overall_state"], c.overall_state);
    for (const auto& [side, values] : {std::pair{"aggregator_status", c.aggregator}, {"bonder_status", c.bonder}}) {
      for (const std::string& value : values) {
        // Splits at the first equals sign and compares the rest exactly, so the space at the end
        // of "down " must have survived in the store.
        const std::size_t equals = value.find('=');
        EXPECT_EQ(shown[side][value.substr(0, equals)], value.substr(equals + 1)) << side;
      }
    }
  }
  // The help lists the known values for each field and says that others are kept as well, which is
  // what the cases above rely on.
  LegctlOutcome help = legctl({"status", "report", "--help"});
  EXPECT_THAT(help.out, AllOf(HasSubstr("\n  state: \"unknown\", \"down\", \"up\", \"testing\", \"analyzing\", "
                                        "\"pending\", \"ssl up\", \"ssl init\", \"ssl init waiting for mtu\", "
                                        "\"ssl init waiting for client\"\n"),
                              HasSubstr("\n  flapping: \"unknown\", \"healthy\", \"flapping\", \"flapping down\", "
                                        "\"flapping up\", \"not detecting\"\n"),
                              HasSubstr("Values are stored as the node reported them.")));
}

// Sets up one leg with reports from both nodes, one fixture leg with none and a new leg with none,
// then reads them through `leg show`, `leg list` and `metrics`, which must agree on the live
// state.
TEST_F(LegCommandsTest, ShowListAndMetricsReadBothNodesReports) {
  report("aggregator", 10, {"state=up", "flapping=healthy", "in_bond=true", std::string("in_bond_updated=") + kRecent});
  report("bonder", 10, {"state=ssl up", "in_bond=true", std::string("in_bond_updated=") + kRecent});
  const std::int64_t mobile = create_mobile_broadband_leg();

  Json shown = json({"leg", "show", "10"});
  EXPECT_EQ(shown["type"], "interfaceleg");
  // One node says "up" and the other "ssl up"; both count as up, so the leg is up.
  EXPECT_EQ(shown["overall_state"], "up");
  EXPECT_EQ(shown["is_up"], true);
  EXPECT_EQ(shown["in_bond"], true);
  EXPECT_EQ(shown["encryption_state"], nullptr);
  EXPECT_EQ(shown["aggregator_status"]["state"], "up");
  // The time comes out as the one the report gave for in_bond, its only time, written with six
  // decimal places.
  EXPECT_EQ(shown["aggregator_status"]["last_reported"], "2026-12-10T00:00:00.000000Z");
  EXPECT_EQ(shown["bonder_status"]["node"], "bonder 1 (bonder-1)");
  EXPECT_EQ(shown["bonder_status"]["state"], "ssl up");

  // A report of an interface leg is of the interface leg's status type, and
  // a second report by the same node changes the first.
  Json again = json({"status", "report", "2", "10", "flapping=flapping down"});
  EXPECT_THAT(again.value("text", ""), HasSubstr("Interface leg status"));
  // Node 2 is the aggregator: its stored state is "up", while the bonder's is "ssl up". The second
  // report named just the flapping value, so the state from the first one must still be there.
  EXPECT_EQ(again["state"], "up");
  // The aggregator now says "flapping down", and the leg is still up.
  EXPECT_EQ(json({"leg", "show", "10"})["overall_state"], "up");

  // Rows are compared as whole objects, so a column added to or dropped from the list has to be
  // changed here too.
  const Json expected_rows = Json::parse(R"([
    {"id": 10, "type": "interfaceleg", "bond": 1, "link_mode": "active", "tunnel_port": 6000,
     "overall_state": "up", "text": "Interface leg 10, eth0"},
    {"id": 12, "type": "interfaceleg", "bond": 1, "link_mode": "active", "tunnel_port": 6002,
     "overall_state": "not monitored", "text": "Interface leg 12, eth0"}])");
  Json rows = json({"leg", "list"});
  // ASSERT, because the rows are read by index right after. The legs are expected in the order 10,
  // 12 and then the new one.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], expected_rows[0]);
  EXPECT_EQ(rows[1], expected_rows[1]);
  EXPECT_EQ(rows[2]["id"], mobile);
  // All three legs are on bond 1, which is in space 1, so either filter, or both together, must
  // leave the list as it was.
  for (const std::vector<std::string>& filter :
       {std::vector<std::string>{"--bond", "1"}, {"--space", "1"}, {"--bond", "1", "--space", "1"}}) {
    std::vector<std::string> args = {"leg", "list"};
    args.insert(args.end(), filter.begin(), filter.end());
    EXPECT_EQ(json(args), rows);
  }
  // A filter that matches nothing is no error: the command exits 0, which json() checks, and
  // prints an empty array.
  EXPECT_EQ(json({"leg", "list", "--bond", "2"}), Json::array());
  EXPECT_EQ(json({"leg", "list", "--space", "2"}), Json::array());
  // The pattern allows any number of spaces between columns, since their width depends on the
  // longest value.
  LegctlOutcome table = legctl({"leg", "list"});
  EXPECT_THAT(table.out, testing::ContainsRegex("^ID +TYPE +BOND +LINK_MODE +TUNNEL_PORT +OVERALL_STATE +TEXT\n"
                                                "10 +interfaceleg +1 +active +6000 +up +Interface leg 10, eth0\n"));

  LegctlOutcome metrics = legctl({"metrics"});
  ASSERT_EQ(metrics.status, 0) << metrics.err;
  EXPECT_THAT(metrics.out, StartsWith("# HELP zkcore_leg_state "));
  // The new leg's id is known only at run time, so its labels are put together here.
  const std::string mobile_labels = "leg=\"" + std::to_string(mobile) + "\",bond=\"1\",type=\"mobilebroadbandleg\"";
  // Each leg has a sample for every state, with 1 for the state it is in and 0 for the others; leg
  // 10 shows this with "up" and "down". The newline in front makes sure that the sample starts its
  // line.
  for (const std::string& sample :
       {std::string("\n# TYPE zkcore_leg_state gauge\n"),
        std::string("\nzkcore_leg_state{leg=\"10\",bond=\"1\",type=\"interfaceleg\",state=\"up\"} 1\n"),
        std::string("\nzkcore_leg_state{leg=\"10\",bond=\"1\",type=\"interfaceleg\",state=\"down\"} 0\n"),
        "\nzkcore_leg_state{" + mobile_labels + ",state=\"not monitored\"} 1\n",
        "\nzkcore_leg_state{" + mobile_labels + ",state=\"up\"} 0\n"}) {
    EXPECT_THAT(metrics.out, HasSubstr(sample));
  }
  std::istringstream lines(metrics.out);
  int state_samples = 0;
  // Adds 1 for each sample line. The HELP and TYPE lines begin with "#" and are not counted.
  for (std::string line; std::getline(lines, line);) state_samples += line.starts_with("zkcore_leg_state{");
  // Three legs with six possible states each give 18 samples; a state added to or missing from the
  // export changes the number.
  EXPECT_EQ(state_samples, 3 * 6);
}

// One leg per case, created with its settings, then reported by the nodes:
// the verdicts, the rules, and the report values the rules read.
TEST_F(LegCommandsTest, ExplainGivesTheRuleAndTheReportsItRead) {
  // `settings` go to the create, the next two lists to the nodes' reports. The rules are matched
  // by a part of their text, so "off" is enough for "bandwidth adaptation is off".
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    std::vector<std::string> aggregator;  // empty: no report
    std::vector<std::string> bonder;
    const char* overall;
    const char* overall_rule;
    const char* speed;
    const char* speed_rule;
  };
  // With these settings the aggregator's rate is compared with 100 and the bonder's with 10, and
  // the cut-offs are 0.8 for the warning and 0.5 for the limit.
  const std::vector<std::string> adapting = {"bandwidth_adaptation=true", "down_speed=100", "up_speed=10",
                                             "bandwidth_adaptation_warn=80", "bandwidth_adaptation_limit=50"};
  const std::string recent = std::string("adjusted_tx_rate_updated=") + kRecent;
  const std::string stale = std::string("adjusted_tx_rate_updated=") + kStale;
  // With a bonder rate of 9 the up ratio is 9/10 = 0.9, which is fine, so the down ratio decides.
  // 70/100 = 0.7 is under 0.8 but above 0.5: "degraded". 50/100 = 0.5 is not above the limit:
  // "bad", so the limit itself counts as too low. 40/100 with a stale bonder rate and 10/100
  // around the tunnel are not judged and stay "ok".
  const Case cases[] = {
      {"no reports", {}, {}, {}, "not monitored", "no rule matched", "ok", "bandwidth adaptation is off"},
      {"both up",
       {},
       {"state=up"},
       {"state=ssl up"},
       "up",
       "both nodes report an up state",
       "ok",
       "bandwidth adaptation is off"},
      {"down direction short, above the limit",
       adapting,
       {"state=up", "adjusted_tx_rate=70", recent},
       {"state=up", "adjusted_tx_rate=9", recent},
       "warn",
       "the speed state is not ok",
       "degraded",
       "both ratios are above the limit cut-off"},
      {"down direction at the limit",
       adapting,
       {"state=up", "adjusted_tx_rate=50", recent},
       {"state=up", "adjusted_tx_rate=9", recent},
       "warn",
       "the speed state is not ok",
       "bad",
       "a ratio is not above the limit cut-off"},
      {"short but the bonder's rate is stale",
       adapting,
       {"state=up", "adjusted_tx_rate=40", recent},
       {"state=up", "adjusted_tx_rate=9", stale},
       "up",
       "the speed state is ok",
       "ok",
       "not both recent"},
      {"bypassing the tunnel",
       adapting,
       {"state=up", "adjusted_tx_rate=10", recent},
       {"state=up", "up_state=tunnel-bypass"},
       "up",
       "the speed state is ok",
       "ok",
       "around the tunnel"},
      {"flapping", {}, {"state=down"}, {"state=up", "flapping=flapping up"}, "flapping", "flapping", "ok", "off"},
      {"down", {}, {"state=up"}, {"state=pending"}, "down", "a down state", "ok", "off"},
      {"encryption being set up",
       {},
       {"state=ssl init waiting for client"},
       {"state=up"},
       "up",
       "encrypted tunnel being set up",
       "ok",
       "off"},
      {"testing", {}, {"state=analyzing"}, {"state=ssl up"}, "testing", "a testing state", "ok", "off"},
      {"one side only", {}, {"state=up"}, {}, "not monitored", "no rule matched", "ok", "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t leg = create_mobile_broadband_leg(c.settings);
    if (!c.aggregator.empty()) report("aggregator", leg, c.aggregator);
    if (!c.bonder.empty()) report("bonder", leg, c.bonder);
    Json explained = json({"leg", "explain", std::to_string(leg)});
    EXPECT_EQ(explained["overall_state"]["state"], c.overall);
    EXPECT_THAT(explained["overall_state"].value("rule", ""), HasSubstr(c.overall_rule));
    EXPECT_EQ(explained["speed_state"]["state"], c.speed);
    EXPECT_THAT(explained["speed_state"].value("rule", ""), HasSubstr(c.speed_rule));
    // A node without a report appears as null and is not left out, so a reader can tell which side
    // is silent.
    EXPECT_EQ(explained["reports"]["aggregator"].is_null(), c.aggregator.empty());
    EXPECT_EQ(explained["reports"]["bonder"].is_null(), c.bonder.empty());
    // The answer the explanation gives is the leg's own.
    EXPECT_EQ(json({"leg", "show", std::to_string(leg)})["overall_state"], c.overall);
  }
}

// Checks the numbers behind the verdict: the ratios, the cut-offs and the age of each reported
// value. The limit is left out of the create on purpose of the settings check below, which expects
// its default.
TEST_F(LegCommandsTest, ExplainShowsTheComparedRatiosAndHowOldEachValueIs) {
  const std::int64_t leg = create_mobile_broadband_leg(
      {"bandwidth_adaptation=true", "down_speed=100", "up_speed=10", "bandwidth_adaptation_warn=80"});
  // "now" is accepted as a time in a report. The rate's time has to be recent for the ratios to be
  // compared at all.
  report("aggregator", leg, {"state=up", "state_updated=now", "adjusted_tx_rate=70", "adjusted_tx_rate_updated=now"});
  report("bonder", leg,
         {"state=up", std::string("state_updated=") + kRecent, "adjusted_tx_rate=9", "adjusted_tx_rate_updated=now"});
  Json explained = json({"leg", "explain", std::to_string(leg)});
  const Json& speed = explained["speed_state"];
  // 70/100 = 0.7, 9/10 = 0.9 and 80/100 = 0.8. The comparison allows for the last bits of a
  // floating-point division.
  EXPECT_DOUBLE_EQ(speed.value("down_ratio", 0.0), 0.7);
  EXPECT_DOUBLE_EQ(speed.value("up_ratio", 0.0), 0.9);
  EXPECT_DOUBLE_EQ(speed.value("warn_cutoff", 0.0), 0.8);
  // The limit of 50 was not given when the leg was created, so this is the default for a new leg.
  EXPECT_EQ(speed["settings"], Json::parse(R"({"bandwidth_adaptation": true, "bandwidth_adaptation_warn": 80,
      "bandwidth_adaptation_limit": 50, "down_speed": 100.0, "up_speed": 10.0})"));

  const Json& bonder = explained["reports"]["bonder"];
  EXPECT_EQ(bonder["node"], "bonder 1 (bonder-1)");
  EXPECT_EQ(bonder["recent_speed"], true);
  const Json& state = bonder["values"]["state"];
  EXPECT_EQ(state["value"], "up");
  EXPECT_EQ(state["updated"], "2026-12-10T00:00:00.000000Z");
  // Ages are whole seconds from the time given to the explanation's "now".
  auto now = zkcore::platform::parse_timestamp(explained.value("now", ""));
  // floor rounds down for negative differences as well, so the expected age is also defined when
  // the reported time lies after "now".
  auto age = std::chrono::floor<std::chrono::seconds>(now - zkcore::platform::parse_timestamp(kRecent)).count();
  EXPECT_EQ(state["age_seconds"], age);
  // A value that the node did not report is shown as "unknown", with null for its time and its
  // age, so it cannot be mistaken for an old one.
  EXPECT_EQ(bonder["values"]["flapping"], Json::parse(R"({"value": "unknown", "updated": null, "age_seconds": null})"));
  EXPECT_EQ(explained["reports"]["aggregator"]["values"]["adjusted_tx_rate"]["value"], 70.0);
  // The report was made a few commands ago; 60 s leaves room for a slow machine.
  EXPECT_LE(explained["reports"]["aggregator"]["age_seconds"].get<std::int64_t>(), 60);

  LegctlOutcome text = legctl({"leg", "explain", std::to_string(leg)});
  // The text form has to give the same verdict and the same numbers: a speed state of "degraded"
  // turns a leg that is otherwise up into "warn".
  EXPECT_THAT(text.out, AllOf(HasSubstr("Overall state: warn\n  rule: "), HasSubstr("Speed state: degraded\n"),
                              HasSubstr("compared: down ratio 0.7, up ratio 0.9; warning cut-off 0.8, limit cut-off"),
                              HasSubstr("bonder      bonder 1 (bonder-1)")));
}

TEST_F(LegCommandsTest, ConfigDocumentsInDocumentOrderWithSecretsMasked) {
  Json v2 = json({"leg", "config", "10"});
  ASSERT_TRUE(v2.is_object());
  std::vector<std::string> keys;
  // Json is the ordered variant here, which keeps keys as they stand in the output. The default
  // nlohmann type would sort them, and the check of the order would prove nothing.
  for (const auto& [key, value] : v2.items()) keys.push_back(key);
  // The three keys are taken with begin() + 3, which would run past the end of a shorter list.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
            (std::vector<std::string>{"id", "bond", "link_mode"}));
  EXPECT_EQ(v2["tunnel_port"], 6000);

  // Version 1 has another layout for the same leg: the addressing gives its type, "dhcp" for leg
  // 10, and the interface is given by its name.
  Json v1 = json({"leg", "config", "10", "--version", "1"});
  EXPECT_EQ(v1["type"], "dhcp");
  EXPECT_EQ(v1["interface"], "eth0");

  // The fixture's legs were never sent: the changes are the whole document.
  EXPECT_EQ(json({"leg", "config", "10", "--diff"}), v2);
  EXPECT_EQ(json({"leg", "config", "10", "--version", "1", "--diff"}), v1);
  // Called for its effect; json() still checks that it succeeded.
  json({"leg", "update", "10", "note=sent"});
  // After the update there is nothing left to send, not even the new note, so an update counts as
  // having sent the document.
  EXPECT_EQ(json({"leg", "config", "10", "--diff"}), Json::object());
  EXPECT_EQ(json({"leg", "config", "10"})["note"], "sent");

  Json pppoe = json({"leg", "config", "12", "--version", "1"});
  EXPECT_EQ(pppoe["ppp_username"], "customer");
  // Masking applies to the configuration as well, where the PPPoE password is copied from the
  // leg's addressing.
  EXPECT_EQ(pppoe["ppp_password"], "********");
  EXPECT_EQ(json({"leg", "config", "12", "--version", "1", "--show-secrets"})["ppp_password"], "s3cret");
  // Without --json the command prints an indented JSON document too, so the mask has to be checked
  // on this form separately.
  LegctlOutcome plain = legctl({"leg", "config", "12", "--version", "1"});
  EXPECT_THAT(plain.out, StartsWith("{\n  \"id\": 12,\n"));
  EXPECT_THAT(plain.out, testing::Not(HasSubstr("s3cret")));
}

// Eight processes create legs at once: each gets a port of its own, and no
// reservation is left behind once they have committed.
TEST_F(LegCommandsTest, ConcurrentCreatesGetDistinctPorts) {
  // Eight copies of the same run. --json stands in front of the subcommand here, where it is
  // accepted as well.
  std::vector<test_support::LegctlRun> runs(
      8, {command_line({"--json", "leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"}), kQuiet});
  // A set drops duplicates, so two legs with the same port would leave fewer than eight entries.
  std::set<std::int64_t> ports;
  for (const LegctlOutcome& outcome : test_support::run_legctl(dir_.path(), runs)) {
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ports.insert(Json::parse(outcome.out).at("tunnel_port").get<std::int64_t>());
  }
  // The largest stored port is 6002, so eight creates must take 6003 to 6010 without a gap, in
  // whatever order the processes finished.
  EXPECT_EQ(ports, (std::set<std::int64_t>{6003, 6004, 6005, 6006, 6007, 6008, 6009, 6010}));
  // A port left reserved would be listed here; both output forms are checked for the empty case.
  EXPECT_EQ(json({"ports"}), Json::array());
  EXPECT_EQ(legctl({"ports"}).out, "No reserved ports\n");
}

// The history of a leg whose id no other test run uses, so that the points
// this run writes into the shared server are read by this run alone.
TEST_F(LegCommandsTest, HistoryGivesIntervalsTheirSharesAndATimeline) {
  const std::string influx = test_support::influx_url_or_skip();
  // A skip called in a helper ends that helper alone, so the empty URL tells this test to stop.
  if (influx.empty()) return;
  const std::string leg = stored_history_leg();
  ASSERT_FALSE(leg.empty());
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch();
  // Three hours back, rounded down to a multiple of 600 s, the width of a history bucket. With a
  // clock of 1,000,000 that is 989,200 / 600 = 1648, times 600 = 988,800. Starting on a bucket's
  // edge makes the expected intervals exact.
  const std::int64_t t = (now.count() - 3 * 3600) / 600 * 600;
  std::string points;
  // The points fall into the buckets at 0, 600, 1200 and 1800 s after t. The first two are both
  // "up" and merge into one interval of 1200 s; "down" holds for one bucket, from 1200 to 1800.
  for (auto [offset, running] : {std::pair{10, "up"}, {610, "up"}, {1300, "down"}, {2000, "up"}}) {
    // One line per point in InfluxDB's line protocol, with the time in whole seconds.
    points += "link_state,tunnel=1,link=" + leg + " running=\"" + running + "\" " + std::to_string(t + offset) + "\n";
  }
  test_support::write_points(influx, "event", points);
  const std::vector<std::string> server = {"LEGCTL_INFLUXDB_URL=" + influx};
  const std::string svg = (dir_.path() / "history.svg").string();

  auto iso = [](std::int64_t seconds) {
    return zkcore::platform::format_timestamp(zkcore::platform::Timestamp{std::chrono::seconds{seconds}});
  };
  // The last state holds to the end asked for, past its bucket.
  const std::string end = iso(t + 3000);
  // The braces of the JSON are doubled because fmt reads single ones as its placeholders.
  const Json intervals = Json::parse(fmt::format(R"([
      {{"start": "{0}", "end": "{1}", "duration": 1200, "status": "up"}},
      {{"start": "{1}", "end": "{2}", "duration": 600, "status": "down"}},
      {{"start": "{2}", "end": "{3}", "duration": 1200, "status": "up"}}])",
                                                 iso(t), iso(t + 1200), iso(t + 1800), end));
  // The same period from its start in each form --start takes.
  std::string in_paris = iso(t - 60 + 3600);
  in_paris.replace(in_paris.size() - 1, 1, "+01:00");
  // The first two forms name t - 60 exactly. The relative ones start about four hours ago, still
  // before t, which is at most 3 h 10 min back; no points lie in between, so the intervals are the
  // same.
  for (const std::string& start : {std::to_string(t - 60), in_paris, std::string("-4h"), std::string("now-240m")}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(json({"leg", "history", leg, "--start", start, "--end", end}, server)["intervals"], intervals);
  }
  Json history = json({"leg", "history", leg, "--start", std::to_string(t - 60), "--end", end, "--svg", svg}, server);
  // The period starts where it was asked to, although the first interval begins 60 s later.
  EXPECT_EQ(history["start"], iso(t - 60));
  EXPECT_EQ(history["intervals"], intervals);
  // "up" has 1200 + 1200 = 2400 s of the 3000 s with a known state, which is 0.8. The 60 s before
  // the first point belong to no state and do not count in the total.
  EXPECT_EQ(history["time_in_state"], Json::parse(R"([{"status": "up", "seconds": 2400, "share": 0.8},
                                                      {"status": "down", "seconds": 600, "share": 0.2}])"));
  LegctlOutcome text = legctl({"leg", "history", leg, "--start", std::to_string(t - 60), "--end", end}, server);
  EXPECT_THAT(text.out, testing::ContainsRegex("\n  up +40m 0s +80.0%\n  down +10m 0s +20.0%\n$"));
  // A period ending before the newest points is cut at its end.
  Json cut = json({"leg", "history", leg, "--start", std::to_string(t - 60), "--end", iso(t + 1500)}, server);
  EXPECT_EQ(cut["intervals"], Json::parse(fmt::format(R"([
      {{"start": "{0}", "end": "{1}", "duration": 1200, "status": "up"}},
      {{"start": "{1}", "end": "{2}", "duration": 300, "status": "down"}}])",
                                                      iso(t), iso(t + 1200), iso(t + 1500))));

  // The picture was written by the run with --svg above. Its legend must show the same shares and
  // durations as the JSON.
  std::ifstream drawn(svg);
  std::string picture((std::istreambuf_iterator<char>(drawn)), std::istreambuf_iterator<char>());
  EXPECT_THAT(picture, AllOf(StartsWith("<svg xmlns=\"http://www.w3.org/2000/svg\""), HasSubstr("down: "),
                             HasSubstr(">up: 80.0% (40m 0s)</text>"), HasSubstr(">down: 20.0% (10m 0s)</text>")));
  // Checks roughly that the picture is written over several lines and not as a single one.
  EXPECT_EQ(std::count(picture.begin(), picture.end(), '\n') > 10, true);
  // An end before the start is a usage error, not an empty history.
  EXPECT_EQ(legctl({"leg", "history", leg, "--start", "100", "--end", "50"}, server).status, 2);
}

// Without --start and --end the period is the last hour up to now, and the
// state of the newest point holds up to now: a point of two hours ago is
// outside it, one of half an hour ago counts until now.
TEST_F(LegCommandsTest, HistoryIsOfTheLastHourAndItsLastStateHoldsToNow) {
  const std::string influx = test_support::influx_url_or_skip();
  if (influx.empty()) return;
  const std::string leg = stored_history_leg();
  ASSERT_FALSE(leg.empty());
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
  // If the older point were read, there would be a "down" interval in front of the "up" one, and
  // the count of one interval below would fail.
  test_support::write_points(influx, "event",
                             "link_state,tunnel=1,link=" + leg + " running=\"down\" " + std::to_string(now - 7200) +
                                 "\nlink_state,tunnel=1,link=" + leg + " running=\"up\" " + std::to_string(now - 1800) +
                                 "\n");
  Json history = json({"leg", "history", leg}, {"LEGCTL_INFLUXDB_URL=" + influx});
  // Turns a time from the output back into whole seconds, so that it can be compared with the
  // times written above.
  auto seconds = [](const Json& time) {
    return std::chrono::floor<std::chrono::seconds>(zkcore::platform::parse_timestamp(time.get<std::string>()))
        .time_since_epoch()
        .count();
  };
  const std::int64_t end = seconds(history["end"]);
  // The end is the time at which legctl ran, a little after `now`, so it is compared with a
  // tolerance; the start is then checked exactly against that end.
  EXPECT_NEAR(static_cast<double>(end), static_cast<double>(now), 60);
  EXPECT_EQ(seconds(history["start"]), end - 3600);
  ASSERT_EQ(history["intervals"].size(), 1u) << history.dump();
  EXPECT_EQ(history["intervals"][0]["status"], "up");
  EXPECT_EQ(history["intervals"][0]["end"], history["end"]);
  // For a clock of 10,000 the point is at 8,200, and its bucket starts at 8200 / 600 = 13, times
  // 600 = 7,800.
  EXPECT_EQ(seconds(history["intervals"][0]["start"]), (now - 1800) / 600 * 600);  // the point's bucket
  EXPECT_EQ(history["time_in_state"][0]["seconds"], end - seconds(history["intervals"][0]["start"]));
}

// A store that accepts connections and never answers (as a server stopped
// with SIGSTOP does) is a store error within the connect bound, not a hang.
TEST_F(LegCommandsTest, AStoreThatNeverAnswersIsAStoreErrorWithinTheBound) {
  if (!on_postgres()) GTEST_SKIP() << "a PostgreSQL server that stops answering";
  test_support::PgProxy stopped(url());
  // Frozen before the command starts, so legctl meets the silence while it is connecting.
  stopped.freeze();
  auto started = std::chrono::steady_clock::now();
  LegctlOutcome listed =
      legctl_at(stopped.url_for(url()), {"leg", "list", "--json"}, {"LEGCTL_STORE_CONNECT_TIMEOUT_MS=500"});
  // Six times the bound of 500 ms: room for starting the process, but far too short for a command
  // that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // Exit status 4 stands for a store error, and the message names the bound that was reached, so
  // that an operator knows which setting to look at.
  EXPECT_EQ(listed.status, 4) << listed.err;
  Json error = Json::parse(listed.err, nullptr, false);
  EXPECT_EQ(error["error"], "store");
  EXPECT_THAT(error["message"].get<std::string>(), HasSubstr("the server did not answer within 500 ms"));
}

// One deadline bounds a whole command, 1 s to connect + 4 s per statement +
// 2 s = 7 s here: a tunnel port lock held by another process for 6 s, then a
// shared cache that is slow to write to (another process holds its row, or
// its file's write lock) end `leg create` at that deadline, not after the sum
// of the bounds of each wait (6 s, then 4 s for the statement on PostgreSQL
// or 20 s for the write lock on SQLite).
TEST_F(LegCommandsTest, ACommandEndsAtItsOneDeadlineWhateverEachWaitAllows) {
  using namespace std::chrono_literals;
  // The name has to be the one that legctl itself locks when it allocates a port; with another
  // name the create would not wait.
  const std::string port_lock = "leg_tunnel_port_allocation";
  std::unique_ptr<zkcore::platform::NamedLock> lock = zkcore::platform::open_named_lock(url(), {.timeout_ms = 1000});
  lock->lock(port_lock);
  // The row is inserted but not committed, so a create that wants to write the cache is held up a
  // second time once it has the port lock.
  std::unique_ptr<zkcore::platform::Connection> cache = test_support::connect_cache_store(url());
  cache->begin();
  cache->execute("INSERT INTO legctl_cache (key, value) VALUES ('leg_tunnel_port', '[]')");
  // Lets the port lock go after 6 s, while this thread waits for the command. The create then has
  // about 1 s of its 7 s left for everything else.
  std::thread let_go([&] {
    std::this_thread::sleep_for(6s);
    lock->unlock(port_lock);
  });

  auto started = std::chrono::steady_clock::now();
  // The lock and busy timeouts of 20 s are longer than the deadline, so neither of them can be
  // what ends the command.
  LegctlOutcome created = legctl({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "--json"},
                                 {"LEGCTL_STORE_CONNECT_TIMEOUT_MS=1000", "LEGCTL_STORE_STATEMENT_TIMEOUT_MS=4000",
                                  "LEGCTL_STORE_BUSY_TIMEOUT_MS=20000", "LEGCTL_LOCK_TIMEOUT_MS=20000"});
  auto took = std::chrono::steady_clock::now() - started;
  // The thread uses `lock`, so it has to be finished before the lock goes out of scope. The cache
  // row is then rolled back and leaves no trace for the list below.
  let_go.join();
  cache->rollback();

  EXPECT_EQ(created.status, 4) << created.err;
  EXPECT_THAT(Json::parse(created.err, nullptr, false)["message"].get<std::string>(),
              HasSubstr("the command's deadline"));
  // The lower bound shows that the command got past the first wait; the upper one that it did not
  // allow the second wait its full time, which would end at 6 + 4 = 10 s on PostgreSQL or 6 + 20 =
  // 26 s on SQLite.
  EXPECT_GE(took, 6500ms) << "it went past the lock held for 6 s";
  EXPECT_LT(took, 8500ms) << "it ended at its deadline of 7 s";
  // Only the fixture's legs 10 and 12 remain.
  EXPECT_EQ(json({"leg", "list"}).size(), 2u) << "nothing was stored";
}

// `leg list` and `metrics` show of the reports their live state (and, the
// metrics, when they were made): they read fewer of their columns than
// `leg show`, which reads each report whole, and none that they do not show.
TEST_F(LegCommandsTest, TheListAndTheMetricsReadOfTheReportsOnlyWhatTheyShow) {
  if (!on_postgres()) GTEST_SKIP() << "the statements are seen by a PostgreSQL proxy";
  // Gives leg 10 a report with a value that `leg show` displays and the other two commands do not.
  report("bonder", 10, {"state=up", "ping_time=12.5"});
  // Each command gets a proxy of its own, so the statements it recorded come from that command
  // alone.
  auto report_columns_of = [&](const std::vector<std::string>& args) {
    test_support::PgProxy proxy(url());
    LegctlOutcome outcome = legctl_at(proxy.url_for(url()), args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return test_support::report_columns(proxy.statements());
  };
  const std::vector<std::string> whole = report_columns_of({"leg", "show", "10"});
  // Shows first that the method can see this column. Without it, the check below that the column
  // is not read would also pass if no column were found at all.
  ASSERT_THAT(whole, Contains(EndsWith(".ping_time")));
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{{"leg", "list"}, {"metrics"}}) {
    SCOPED_TRACE(testing::PrintToString(command));
    const std::vector<std::string> read = report_columns_of(command);
    // Guards against an empty result in the same way: the state is needed for the live state, so
    // it must be among the columns read.
    EXPECT_THAT(read, Contains(EndsWith(".state")));
    EXPECT_LT(read.size(), whole.size()) << testing::PrintToString(read);
    EXPECT_THAT(read, Not(Contains(EndsWith(".ping_time"))));
  }
}

// The connection is cut right after legctl's COMMIT reached the server: the
// leg is stored, and legctl says that it cannot know which happened and which
// leg to look for (exit 5), instead of a failure that a retry would turn into
// a second leg.
TEST_F(LegCommandsTest, ACreateWhoseCommitIsInDoubtSaysWhichLegToLookFor) {
  if (!on_postgres()) GTEST_SKIP() << "a PostgreSQL connection cut during COMMIT";
  test_support::PgProxy proxy(url());
  const std::vector<std::string> create = {"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"};
  // Sets the proxy to cut before each run, since one call covers just the next commit.
  auto create_through_proxy = [&](const std::vector<std::string>& args) {
    proxy.cut_after_next_commit();
    return legctl_at(proxy.url_for(url()), args);
  };

  std::vector<std::string> as_json = create;
  as_json.push_back("--json");
  LegctlOutcome outcome = create_through_proxy(as_json);
  // Makes sure that the cut really took place; otherwise the create would have succeeded and the
  // checks below would say nothing about a lost commit.
  ASSERT_EQ(proxy.commits_cut(), 1);
  EXPECT_EQ(outcome.status, 5) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  Json error = Json::parse(outcome.err, nullptr, false);
  EXPECT_EQ(error["error"], "in_doubt");
  EXPECT_EQ(error["fields"], Json::object());
  EXPECT_EQ(error["leg"]["bond"], 1);
  EXPECT_EQ(error["leg"]["tunnel_port"], 6003);
  // dump() gives the number as text, as it must appear in the message and in the command that the
  // message suggests.
  const std::string id = error["leg"]["id"].dump();
  EXPECT_THAT(error["message"].get<std::string>(),
              AllOf(HasSubstr("whether the transaction was committed is unknown"),
                    HasSubstr("If it was, leg " + id + " (bond 1, tunnel port 6003) exists: `legctl leg show " + id +
                              "` finds it")));
  Json stored;
  // Asks the store directly, not through the proxy. The server may still be finishing the commit
  // when legctl has already exited, so the leg is looked for up to 50 times.
  for (int attempt = 0; attempt < 50 && !stored.is_object(); ++attempt) {
    LegctlOutcome shown = legctl({"leg", "show", id, "--json"});
    if (shown.status == 0) stored = Json::parse(shown.out);
  }
  EXPECT_EQ(stored["tunnel_port"], 6003) << "the server committed the leg that legctl could not hear about";

  // The first create was committed, so its port 6003 is taken and this one must name 6004.
  LegctlOutcome text = create_through_proxy(create);
  EXPECT_EQ(text.status, 5) << text.err;
  EXPECT_THAT(text.err, AllOf(StartsWith("legctl: error: the connection to the store was lost after COMMIT was sent"),
                              HasSubstr("(bond 1, tunnel port 6004) exists")));
  EXPECT_THAT(legctl({"--help"}).out, HasSubstr("5 outcome unknown"));
}

// The release of a saved leg's reserved port fails after the commit: the leg
// is saved all the same, so create and update exit 0 and show it, with a
// warning naming the port left reserved, instead of a failure that a retry
// would turn into a second leg.
TEST_F(LegCommandsTest, AWriteWhoseReleaseFailsAfterTheCommitIsShownAsSavedWithAWarning) {
  // From here on the release of a reserved port fails in this test's store, while saving a leg
  // still works.
  test_support::refuse_port_releases(url());
  LegctlOutcome created = legctl({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "--json"});
  ASSERT_EQ(created.status, 0) << created.err;
  Json leg = Json::parse(created.out, nullptr, false);
  EXPECT_EQ(leg["tunnel_port"], 6003);
  // Exactly one line on stderr: the warning is a single JSON document, with no error beside it.
  EXPECT_EQ(std::count(created.err.begin(), created.err.end(), '\n'), 1) << created.err;
  Json warning = Json::parse(created.err, nullptr, false);
  EXPECT_EQ(warning["warning"], "after_commit");
  // The same three values as in an error of unknown outcome, so a script can read the leg from
  // either. The leg itself is on standard output as usual.
  EXPECT_EQ(warning["leg"], (Json{{"id", leg["id"]}, {"bond", 1}, {"tunnel_port", 6003}}));
  EXPECT_THAT(warning["message"].get<std::string>(),
              AllOf(HasSubstr("leg " + leg["id"].dump() + " was saved"),
                    HasSubstr("tunnel port 6003 may stay reserved until the shared cache is cleared")));
  EXPECT_EQ(json({"leg", "show", leg["id"].dump()})["tunnel_port"], 6003);
  // The reservation really is still there, so the warning is true and not just printed.
  EXPECT_EQ(json({"ports"}), Json::array({6003}));

  // Leg 10 would not do here: the update is of the leg whose port 6003 is still reserved, and it
  // must be saved and warn in the same way. This run uses the text form.
  LegctlOutcome updated = legctl({"leg", "update", leg["id"].dump(), "note=after the release failed"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_THAT(updated.out, HasSubstr("after the release failed"));
  EXPECT_THAT(updated.err, AllOf(StartsWith("legctl: warning: leg " + leg["id"].dump() + " was saved"),
                                 HasSubstr("tunnel port 6003 may stay reserved")));
}

// Every other write whose commit is in doubt says what to look at.
TEST_F(LegCommandsTest, EveryWriteWhoseCommitIsInDoubtSaysWhatToLookAt) {
  if (!on_postgres()) GTEST_SKIP() << "a PostgreSQL connection cut during COMMIT";
  // Loading no records still commits a transaction, which is all that this case needs.
  const std::string empty_fixture = write_file("empty.json", "[]");
  // `leg` is what the error must name; null means that it must have no such key, as for loaddata,
  // which is not about a single leg.
  struct Case {
    std::vector<std::string> args;
    const char* says;
    Json leg;
  };
  const Case cases[] = {
      {{"leg", "update", "10", "note=roof"},
       "If it was, leg 10 has the new values: `legctl leg show 10` shows",
       {{"id", 10}}},
      {{"status", "report", "bonder", "10", "state=up"},
       "If it was, the report about leg 10 is stored: `legctl leg show 10` shows",
       {{"id", 10}}},
      {{"leg", "delete", "12"}, "If it was, leg 12 is deleted: `legctl leg show 12` still finds it", {{"id", 12}}},
      {{"loaddata", empty_fixture}, "Look at the store to see whether the change was made", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // A new proxy for each case, so that the count of cut commits starts at zero and must end at
    // one.
    test_support::PgProxy proxy(url());
    proxy.cut_after_next_commit();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    LegctlOutcome outcome = legctl_at(proxy.url_for(url()), args);
    EXPECT_EQ(proxy.commits_cut(), 1);
    EXPECT_EQ(outcome.status, 5) << outcome.err;
    Json error = Json::parse(outcome.err, nullptr, false);
    EXPECT_EQ(error["error"], "in_doubt");
    EXPECT_THAT(error["message"].get<std::string>(), HasSubstr(c.says));
    // The key has to be missing altogether when no leg is meant, not present with a null.
    EXPECT_EQ(error.contains("leg"), !c.leg.is_null());
    if (!c.leg.is_null()) {
      EXPECT_EQ(error["leg"], c.leg);
    }
  }
}

// The group commands "leg" and "status" are in the list too, since an operator may ask for help at
// either level.
TEST_F(LegCommandsTest, EveryCommandHasHelpWithAnExample) {
  const std::vector<std::vector<std::string>> commands = {
      {"leg"},         {"leg", "create"},    {"leg", "update"},  {"leg", "delete"},
      {"leg", "show"}, {"leg", "list"},      {"leg", "explain"}, {"leg", "config"},
      {"status"},      {"status", "report"}, {"ports"},          {"metrics"},
  };
  // Copies each entry, because --help is added to it and the list is const.
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    args.push_back("--help");
    LegctlOutcome help = legctl(args);
    EXPECT_EQ(help.status, 0);
    // Looks for the first word of the command alone, so for "leg create" any usage line starting
    // with "legctl leg" passes; the example is checked by its heading and the indented command
    // under it.
    EXPECT_THAT(help.out, AllOf(HasSubstr("Usage: legctl " + args[0]), HasSubstr("Example:\n  legctl ")));
    // Help that was asked for goes to standard output with status 0, so it can be piped, and
    // stderr stays empty.
    EXPECT_EQ(help.err, "");
  }
}

}  // namespace
