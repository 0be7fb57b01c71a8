// leg detect-mtus and leg renew-dhcp through the real binary: a request the
// leg sends reaches the operator's NODE_ACTION_COMMAND as JSON on its
// standard input, and every way it can fail to get there is said plainly,
// with exit status 7.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "legctl_store_test.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::HasSubstr;

// Writes its standard input to the file $1, says so on its standard output,
// and ends as $2 asks.
constexpr const char* kHook = R"(#!/bin/sh
cat > "$1"
echo "hook ran"
case $2 in
  fail) exit 3 ;;
  killed) kill -9 $$ ;;
  slow) sleep 30 & echo $! > "$1.child"; wait ;;
esac
)";

class NodeActionsTest : public test_support::LegctlStoreTest {
 protected:
  void SetUp() override {
    LegctlStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    hook_ = write_file("hook", kHook);
    std::filesystem::permissions(hook_, std::filesystem::perms::owner_all);
  }

  // NODE_ACTION_COMMAND running the hook in `mode`, writing into request_file().
  std::string hook_command(const std::string& mode = "ok") const {
    return "LEGCTL_NODE_ACTION_COMMAND=" + hook_ + " " + request_file() + " " + mode;
  }
  std::string request_file() const { return (dir() / "request.json").string(); }

  // What the hook read; "" when it did not run.
  std::string request_read() const {
    std::ifstream in(request_file());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string hook_;
};

// Whether the process `pid` has ended (it is gone, or a zombie left for init).
bool ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.find(") Z ") != std::string::npos;
}

TEST_F(NodeActionsTest, TheCommandReadsTheRequestAsJsonOnItsStandardInput) {
  // A user name that a shell would run: the request never meets one.
  const std::string marker = (dir() / "ran-in-a-shell").string();
  const std::string odd_user = "$(touch " + marker + ")';touch " + marker + "'";
  ASSERT_EQ(
      legctl(
          {"loaddata",
           write_file("user.json",
                      Json::array({{{"model", "auth.user"}, {"pk", 2}, {"fields", {{"username", odd_user}}}}}).dump())})
          .status,
      0);
  const std::int64_t mobile = json({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"}).value("id", 0);
  const std::string mobile_text = "Mobile Broadband leg " + std::to_string(mobile);
  const Json bond_1 = {{"id", 1}, {"name", "bond-1"}};
  const Json nodes = {{"bonder", {{"id", 1}, {"name", "bonder-1"}}},
                      {"aggregator", {{"id", 2}, {"name", "aggregator-1"}}}};
  struct Case {
    std::vector<std::string> args;
    Json request;
  };
  const Case cases[] = {
      {{"leg", "detect-mtus", "10", "--user", "admin"},
       {{"action", "detect_mtus"},
        {"leg", {{"id", 10}, {"type", "interfaceleg"}, {"text", "Interface leg 10, eth0"}}},
        {"bond", bond_1},
        {"nodes", nodes},
        {"user", "admin"}}},
      {{"leg", "renew-dhcp", std::to_string(mobile)},
       {{"action", "renew_dhcp"},
        {"leg", {{"id", mobile}, {"type", "mobilebroadbandleg"}, {"text", mobile_text}}},
        {"bond", bond_1},
        {"nodes", nodes},
        {"user", nullptr}}},
      {{"leg", "detect-mtus", "10", "--user", odd_user},
       {{"action", "detect_mtus"},
        {"leg", {{"id", 10}, {"type", "interfaceleg"}, {"text", "Interface leg 10, eth0"}}},
        {"bond", bond_1},
        {"nodes", nodes},
        {"user", odd_user}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove(request_file());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    LegctlOutcome outcome = legctl(args, {hook_command()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The hook's own output goes to standard error, never into the result.
    EXPECT_EQ(
        Json::parse(outcome.out, nullptr, false),
        Json(
            {{"id", c.request["leg"]["id"]}, {"text", c.request["leg"]["text"]}, {"sent", true}, {"delivered", true}}));
    EXPECT_THAT(outcome.err, HasSubstr("hook ran"));
    EXPECT_EQ(request_read(), c.request.dump() + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  LegctlOutcome text = legctl({"leg", "detect-mtus", "10"}, {hook_command()});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "Sent and delivered the MTU detection request for Interface leg 10, eth0\n");
}

// Each way a sent request does not reach the nodes: exit 7, nothing on
// standard output, and the reason, with the command's exit status when it
// gave one.
TEST_F(NodeActionsTest, ARequestThatIsNotDeliveredSaysWhy) {
  const std::string missing = (dir() / "no-such-program").string();
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string message;
    Json exit_status;
  };
  const Case cases[] = {
      {"none configured", {}, "no NODE_ACTION_COMMAND is configured to carry requests to the nodes", nullptr},
      {"configured as blanks", {"LEGCTL_NODE_ACTION_COMMAND=  "}, "no NODE_ACTION_COMMAND is configured", nullptr},
      {"exits non-zero", {hook_command("fail")}, "NODE_ACTION_COMMAND exited with status 3", 3},
      {"no such program",
       {"LEGCTL_NODE_ACTION_COMMAND=" + missing},
       "NODE_ACTION_COMMAND could not be run: " + missing + ": No such file or directory",
       nullptr},
      {"killed", {hook_command("killed")}, "NODE_ACTION_COMMAND was killed by signal 9", nullptr},
      {"too slow",
       {hook_command("slow"), "LEGCTL_NODE_ACTION_TIMEOUT_MS=300"},
       "NODE_ACTION_COMMAND did not finish within 300 ms (NODE_ACTION_TIMEOUT_MS) and was killed",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto began = std::chrono::steady_clock::now();
    LegctlOutcome outcome = legctl({"leg", "detect-mtus", "10", "--json"}, c.env);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(outcome.status, 7) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    // The hook's output comes before the error.
    Json error = Json::parse(outcome.err.substr(std::min(outcome.err.find('{'), outcome.err.size())), nullptr, false);
    EXPECT_EQ(error["error"], "not_delivered");
    EXPECT_THAT(error.value("message", ""),
                HasSubstr("the MTU detection request for Interface leg 10, eth0 was not delivered: " + c.message));
    EXPECT_EQ(error["action"], "detect_mtus");
    EXPECT_EQ(error["leg"], 10);
    EXPECT_EQ(error["command_exit_status"], c.exit_status);
  }
  // The slow hook's own child went with it.
  std::ifstream child_pid(request_file() + ".child");
  std::string pid;
  ASSERT_TRUE(std::getline(child_pid, pid));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ended(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended(pid)) << "the hook's child " << pid << " outlived the time bound";

  LegctlOutcome text =
      legctl({"leg", "renew-dhcp",
              std::to_string(json({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"}).value("id", 0))});
  EXPECT_EQ(text.status, 7);
  EXPECT_THAT(text.err, HasSubstr("legctl: error: the DHCP renewal request for Mobile Broadband leg "));
  EXPECT_THAT(text.err, HasSubstr(" was not delivered: no NODE_ACTION_COMMAND is configured"));
  EXPECT_THAT(legctl({"--help"}).out, HasSubstr("7 a request to the nodes was not delivered"));
}

// A request the leg does not send (offline, or a bond that cannot detect
// MTUs) is no failure, and nothing runs; a setting that cannot be used stops
// the request before it is made.
TEST_F(NodeActionsTest, ARequestNotSentRunsNothing) {
  const std::int64_t mobile =
      json({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "link_mode=offline"}).value("id", 0);
  json({"leg", "update", "10", "link_mode=offline"});
  const std::vector<std::string> not_sent[] = {
      {"leg", "detect-mtus", "10"}, {"leg", "detect-mtus", "11"}, {"leg", "renew-dhcp", std::to_string(mobile)}};
  for (const auto& args : not_sent) {
    SCOPED_TRACE(testing::PrintToString(args));
    for (const std::vector<std::string>& env : {std::vector<std::string>{}, {hook_command()}}) {
      Json result = json(args, env);
      EXPECT_EQ(result["sent"], false);
      EXPECT_EQ(result["delivered"], false);
    }
  }
  EXPECT_EQ(legctl({"leg", "detect-mtus", "11"}).out,
            "Not sent: the MTU detection request for Interface leg 11, eth0\n");
  EXPECT_EQ(request_read(), "");

  json({"leg", "update", "10", "link_mode=active"});
  Json bad_timeout = json_error({"leg", "detect-mtus", "10"}, 2, {hook_command(), "LEGCTL_NODE_ACTION_TIMEOUT_MS=0"});
  EXPECT_EQ(bad_timeout["error"], "usage");
  EXPECT_THAT(bad_timeout.value("message", ""), HasSubstr("setting NODE_ACTION_TIMEOUT_MS in the environment variable "
                                                          "LEGCTL_NODE_ACTION_TIMEOUT_MS is 0: it must be from 1"));
  EXPECT_EQ(request_read(), "");

  Json interface_leg = json_error({"leg", "renew-dhcp", "10"}, 2);
  EXPECT_THAT(interface_leg.value("message", ""), HasSubstr("is not a mobile broadband leg"));
}

}  // namespace
