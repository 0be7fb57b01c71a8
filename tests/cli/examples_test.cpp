// Every command's help ends with an example; each one runs as an operator
// pastes it, on a store loaded with the example fixtures and no
// configuration file. The commands are read from legctl itself (its
// completion), so a new command cannot go without an example that runs.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "legctl_store_test.h"
#include "support/test_influx.h"
#include "support/worker_process.h"

namespace {

using test_support::LegctlOutcome;

constexpr const char* kTextfileFolder = "/var/lib/prometheus/node-exporter";

class ExamplesTest : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(run({"migrate"}).status, 0);  // the examples of migrate and loaddata fill it
  }

  // The store as the operator would name it, with no configuration file.
  std::vector<std::string> store_env() const { return {"LEGCTL_DATABASE_URL=" + url()}; }

  LegctlOutcome run(std::vector<std::string> args) {
    return test_support::run_legctl(dir_.path(), {{std::move(args), store_env()}}).front();
  }

  // The words of the commands below `path`, as the hidden `__commands` lists
  // them (completion offers argument values too).
  std::vector<std::string> subcommands(const std::vector<std::string>& path) {
    std::vector<std::string> args = {"__commands"};
    args.insert(args.end(), path.begin(), path.end());
    std::istringstream words(run(args).out);
    std::vector<std::string> out;
    for (std::string word; std::getline(words, word);) out.push_back(word);
    return out;
  }

  // Every command's path ("leg create"), groups included, depth first.
  void collect(const std::vector<std::string>& path, std::vector<std::vector<std::string>>& out) {
    for (const std::string& word : subcommands(path)) {
      std::vector<std::string> below = path;
      below.push_back(word);
      out.push_back(below);
      collect(below, out);
    }
  }

  // The example under "Example:" in the help of `path`.
  std::string example_of(const std::vector<std::string>& path) {
    std::vector<std::string> args = path;
    args.emplace_back("--help");
    std::string help = run(args).out;
    std::size_t at = help.find("Example:\n  ");
    if (at == std::string::npos) return "";
    std::string example = help.substr(at + 11);
    return example.substr(0, example.find('\n'));
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
};

// /healthz of a service on 127.0.0.1:`port` answers 200.
bool healthy(int port) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/healthz";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 5000L);
  long status = 0;
  if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status == 200;
}

// Whether the example changes or removes what the other examples use: those
// run last.
bool removes(const std::vector<std::string>& path) { return path.back() == "delete" || path.back() == "revoke"; }

TEST_F(ExamplesTest, EveryCommandsExampleRunsOnTheExampleFixtures) {
  const std::string influx = test_support::influx_url_or_skip();
  if (influx.empty()) return;
  std::vector<std::vector<std::string>> commands;
  collect({}, commands);
  ASSERT_GT(commands.size(), 20U);
  // loaddata's example loads the fixtures; the removing ones run last.
  std::stable_partition(commands.begin(), commands.end(), [](const auto& path) { return path.front() == "loaddata"; });
  std::stable_partition(commands.begin(), commands.end(), [](const auto& path) { return !removes(path); });

  // What an example needs beyond the store: the time-series database, a
  // stand-in for the program that carries node requests (it reads the request
  // and succeeds).
  const std::vector<std::string> influx_env = {"LEGCTL_INFLUXDB_URL=" + influx};
  const std::filesystem::path stand_in = dir() / "node-action";
  std::ofstream(stand_in) << "#!/bin/sh\ncat >/dev/null\n";
  std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
  const std::vector<std::string> node_action_env = {"LEGCTL_NODE_ACTION_COMMAND=" + stand_in.string()};
  const std::map<std::string, std::vector<std::string>> needs = {
      {"leg history", influx_env},
      {"leg health", influx_env},
      {"leg detect-mtus", node_action_env},
      {"leg renew-dhcp", node_action_env},
  };
  // Examples name the fixture files as in a checkout: examples/*.json.
  std::filesystem::create_directory_symlink(EXAMPLES_DIR, dir() / "examples");
  const std::filesystem::path textfiles = dir() / "node-exporter";
  std::filesystem::create_directories(textfiles);

  for (const auto& path : commands) {
    std::string name;
    for (const std::string& word : path) name += (name.empty() ? "" : " ") + word;
    SCOPED_TRACE(name);
    std::string example = example_of(path);
    ASSERT_FALSE(example.empty()) << "no example";
    EXPECT_NE(example.find("legctl " + path.front()), std::string::npos) << "no example of its own: " << example;
    if (name == "serve") {
      // Its port is the SERVE_PORT setting: 0 picks a free one.
      ASSERT_EQ(example, "legctl serve");
      setenv("LEGCTL_DATABASE_URL", url().c_str(), 1);
      setenv("LEGCTL_SERVE_PORT", "0", 1);
      test_support::WorkerProcess server(LEGCTL_BINARY, {"serve"});
      unsetenv("LEGCTL_SERVE_PORT");
      unsetenv("LEGCTL_DATABASE_URL");
      std::string line = server.read_line(std::chrono::seconds(20));
      ASSERT_THAT(line, testing::StartsWith("Listening on "));
      EXPECT_TRUE(healthy(std::stoi(line.substr(line.rfind(':') + 1))));
      server.send_signal(SIGTERM);
      EXPECT_EQ(server.wait(), 0);
      continue;
    }
    // The metrics example keeps Debian's textfile folder; here it is a
    // folder of the test's own.
    for (std::size_t at; (at = example.find(kTextfileFolder)) != std::string::npos;) {
      example.replace(at, std::string(kTextfileFolder).size(), textfiles.string());
    }
    std::vector<std::string> env = store_env();
    if (auto need = needs.find(name); need != needs.end())
      env.insert(env.end(), need->second.begin(), need->second.end());
    LegctlOutcome outcome =
        test_support::run_legctl(
            dir(), {{{}, env, std::string(), std::nullopt, std::nullopt, "cd '" + dir().string() + "' && " + example}})
            .front();
    EXPECT_EQ(outcome.status, 0) << example << "\n" << outcome.out << outcome.err;
  }
  EXPECT_TRUE(std::filesystem::exists(textfiles / "legs.prom"));
}

}  // namespace
