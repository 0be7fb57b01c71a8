#pragma once
// The fixture of the service's end-to-end tests: a store with the example's
// surroundings and legs, tokens of each scope, and `legctl serve` started
// on it as an operator starts it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/legctl_runner.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/worker_process.h"

namespace serve_test {

using Json = nlohmann::ordered_json;

// A node that serves no bond, beside the example's bonder (1) and
// aggregator (2) of bond 1 and its interface legs 1 to 3.
constexpr const char* kLoneNode = R"([{"model": "zknode.node", "pk": 3, "fields": {"name": "lone"}}])";

// One running `legctl serve`, with settings (SERVE_*, LOG_FORMAT) given as
// their LEGCTL_ environment variables; stopped with SIGKILL at the end unless
// it ended before.
// Its standard error goes to a file of its own (`log`). With `limits`
// (prlimit's options, "--nofile=64"), it runs under those resource limits.
class Server {
 public:
  Server(const std::string& url, const std::filesystem::path& dir, std::vector<std::pair<std::string, std::string>> env,
         const std::vector<std::string>& limits = {})
      : access_log_((dir / ("access-" + std::to_string(next_) + ".log")).string()),
        log_((dir / ("serve-" + std::to_string(next_++) + ".log")).string()) {
    auto given =
        std::find_if(env.begin(), env.end(), [](const auto& entry) { return entry.first == "SERVE_ACCESS_LOG"; });
    if (given == env.end()) {
      env.push_back({"SERVE_ACCESS_LOG", access_log_});
    } else {
      access_log_ = given->second;
    }
    for (auto& [name, value] : env) name = "LEGCTL_" + name;
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> args = {"--config", EXAMPLES_DIR "/legctl.toml", "--db", url, "serve", "--port", "0"};
    std::string binary = LEGCTL_BINARY;
    if (!limits.empty()) {
      args.insert(args.begin(), LEGCTL_BINARY);
      args.insert(args.begin(), limits.begin(), limits.end());
      binary = "/usr/bin/prlimit";
    }
    process_ = std::make_unique<test_support::WorkerProcess>(binary, args, log_);
    for (const auto& [name, value] : env) unsetenv(name.c_str());
    std::string line = process_->read_line(std::chrono::seconds(20));
    std::size_t colon = line.rfind(':');
    if (line.rfind("Listening on ", 0) == 0 && colon != std::string::npos) port_ = std::stoi(line.substr(colon + 1));
  }

  int port() const { return port_; }
  test_support::WorkerProcess& process() { return *process_; }
  const std::string& access_log_path() const { return access_log_; }
  std::string access_log() const { return contents(access_log_); }
  // What it wrote on standard error so far.
  std::string log() const { return contents(log_); }

 private:
  static std::string contents(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static inline int next_ = 0;
  std::string access_log_;
  std::string log_;
  std::unique_ptr<test_support::WorkerProcess> process_;
  int port_ = 0;
};

class ServeTest : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    store_url_ = url();
    std::ofstream(dir_.path() / "lone.json") << kLoneNode;
    ASSERT_EQ(legctl({"migrate"}).status, 0);
    auto loaded = legctl({"loaddata", EXAMPLES_DIR "/surroundings.json", EXAMPLES_DIR "/interface_legs.json",
                          (dir_.path() / "lone.json").string()});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    write_ = token({"--scope", "write"});
    read_ = token({"--scope", "read"});
    bonder_ = token({"--scope", "node", "--node", "1"});
    aggregator_ = token({"--scope", "node", "--node", "2"});
    lone_ = token({"--scope", "node", "--node", "3"});
  }

  test_support::LegctlOutcome legctl(std::vector<std::string> args) {
    std::vector<std::string> full = {"--config", EXAMPLES_DIR "/legctl.toml", "--db", store_url_};
    full.insert(full.end(), args.begin(), args.end());
    return test_support::run_legctl(dir_.path(), {{full}}).front();
  }

  std::string token(std::vector<std::string> args) {
    args.insert(args.begin(), {"--json", "token", "create"});
    auto created = legctl(args);
    EXPECT_EQ(created.status, 0) << created.err;
    return Json::parse(created.out).at("token").get<std::string>();
  }

  std::unique_ptr<Server> start(std::vector<std::pair<std::string, std::string>> env = {},
                                const std::vector<std::string>& limits = {}) {
    auto server = std::make_unique<Server>(store_url_, dir_.path(), std::move(env), limits);
    EXPECT_NE(server->port(), 0) << "legctl serve did not start";
    return server;
  }

  test_support::TempDir dir_;
  std::string store_url_;
  std::string write_, read_, bonder_, aggregator_, lone_;
};

inline std::string report_batch(const Json& reports, std::optional<std::int64_t> reporter = std::nullopt) {
  Json body = {{"reports", reports}};
  if (reporter) body["reporter"] = *reporter;
  return body.dump();
}

// The value of `series` (its name with its labels, as written) in a
// Prometheus exposition; -1 when it is not there.
inline double metric(const std::string& exposition, const std::string& series) {
  std::size_t at = exposition.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(exposition.substr(at + series.size() + 2));
}

}  // namespace serve_test
