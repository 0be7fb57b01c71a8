// Load on legctl serve: the real binary, started on a free port of a store
// prepared for the run, driven over HTTP by client threads of this program.
//
//   ingestion  16 clients (LEGCTL_BENCH_CLIENTS), each on one kept-alive
//              connection posting batches of 100 reports (LEGCTL_BENCH_BATCH)
//              about legs of its own for LEGCTL_BENCH_SECONDS (10): reports
//              stored per second and the latency of a batch, p50 and p99.
//   list       GET /v1/legs at 10,000 legs (LEGCTL_BENCH_LEGS), 100 times
//              from one client: p50 and p99.
//
// Stores: a SQLite file in LEGCTL_BENCH_SQLITE_DIR and a new schema on the
// PostgreSQL server LEGCTL_BENCH_PG_URL, each when set. The report figures
// are of the store's durable commits: on PostgreSQL the program prints the
// server's fsync and synchronous_commit, which bench/run turns on.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.h"
#include "zkcore_leg/platform/store/connection.h"

extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// Runs legctl with `args` on `url` and returns its stdout; throws when it fails.
std::string legctl(const std::string& url, const std::vector<std::string>& args) {
  std::string line = std::string(LEGCTL_BINARY) + " --config " EXAMPLES_DIR "/legctl.toml --db '" + url + "'";
  for (const auto& arg : args) line += " '" + arg + "'";
  line += " 2>/dev/null";
  std::FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run legctl");
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (pclose(pipe) != 0) throw std::runtime_error("legctl failed: " + line);
  return out;
}

// A fixture of `count` interface legs on the example bond's eth0, ids from 1000.
std::string legs_fixture(int count) {
  Json legs = Json::array();
  for (int i = 0; i < count; ++i) {
    legs.push_back({{"model", "zkcore.interfaceleg"},
                    {"pk", 1000 + i},
                    {"fields", {{"bond", 1}, {"tunnel_port", 10000 + i}, {"interface", 1}, {"note", "load"}}}});
  }
  return legs.dump();
}

class ServeProcess {
 public:
  explicit ServeProcess(const std::string& url) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {LEGCTL_BINARY, "--config", EXAMPLES_DIR "/legctl.toml", "--db", url, "serve",
                                     "--port",      "0"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, LEGCTL_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start legctl serve");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
  }
  ~ServeProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// One kept-alive connection.
class Client {
 public:
  Client(int port, std::string token) : stream_(io_), token_(std::move(token)) {
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  // The status and body of one request.
  std::pair<int, std::string> send(http::verb method, const std::string& target, const std::string& body = "") {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + token_);
    request.body() = body;
    request.prepare_payload();
    http::write(stream_, request);
    http::response<http::string_body> response;
    http::read(stream_, buffer_, response);
    return {static_cast<int>(response.result_int()), response.body()};
  }

 private:
  net::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string token_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void run_store(const std::string& name, const std::string& url, const std::filesystem::path& dir) {
  const int clients = env_int("LEGCTL_BENCH_CLIENTS", 16);
  const int batch = env_int("LEGCTL_BENCH_BATCH", 100);
  const int seconds = env_int("LEGCTL_BENCH_SECONDS", 10);
  const int legs = std::max(env_int("LEGCTL_BENCH_LEGS", 10000), clients * batch);

  legctl(url, {"migrate"});
  std::filesystem::path fixture = dir / (name + "-legs.json");
  std::ofstream(fixture) << legs_fixture(legs - 3);
  legctl(url, {"loaddata", EXAMPLES_DIR "/surroundings.json", EXAMPLES_DIR "/interface_legs.json", fixture.string()});
  std::string node_token =
      Json::parse(legctl(url, {"--json", "token", "create", "--scope", "node", "--node", "1"})).at("token");
  std::string read_token = Json::parse(legctl(url, {"--json", "token", "create", "--scope", "read"})).at("token");

  ServeProcess server(url);
  std::atomic<long> stored{0}, failed{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Client client(server.port(), node_token);
      for (long round = 0; Clock::now() < deadline; ++round) {
        Json reports = Json::array();
        for (int i = 0; i < batch; ++i) {
          reports.push_back({{"leg", 1000 + c * batch + i},
                             {"state", round % 2 ? "up" : "ssl up"},
                             {"state_updated", "2026-12-24T10:00:00Z"},
                             {"tx_rate", 1000.0 + static_cast<double>(round)},
                             {"rx_rate", 2000.0},
                             {"rates_updated", "2026-12-24T10:00:00Z"},
                             {"in_bond", true},
                             {"in_bond_updated", "2026-12-24T10:00:00Z"}});
        }
        auto sent = Clock::now();
        auto [status, body] = client.send(http::verb::post, "/v1/reports", Json{{"reports", reports}}.dump());
        latencies[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double>(Clock::now() - sent).count());
        if (status == 200) {
          stored += Json::parse(body).at("stored").get<long>();
        } else {
          ++failed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());

  std::vector<double> list;
  {
    Client client(server.port(), read_token);
    for (int i = 0; i < 100; ++i) {
      auto sent = Clock::now();
      auto [status, body] = client.send(http::verb::get, "/v1/legs");
      if (status != 200) throw std::runtime_error("GET /v1/legs failed: " + body);
      list.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    }
  }
  std::printf(
      "%-10s ingestion: %d clients x batches of %d, %.1f s: %.0f reports/s, batch p50 %.1f ms p99 %.1f ms, "
      "%ld failed batches\n",
      name.c_str(), clients, batch, elapsed, static_cast<double>(stored) / elapsed, percentile(all, 0.5) * 1e3,
      percentile(all, 0.99) * 1e3, failed.load());
  std::printf("%-10s GET /v1/legs at %d legs, 100 times: p50 %.1f ms p99 %.1f ms\n", name.c_str(), legs,
              percentile(list, 0.5) * 1e3, percentile(list, 0.99) * 1e3);
}

void print_durability(const std::string& url) {
  auto connection = zkcore::platform::connect(url);
  for (const char* setting : {"fsync", "synchronous_commit"}) {
    auto result = connection->execute(std::string("SHOW ") + setting);
    std::printf("postgresql %s = %s\n", setting, zkcore::platform::as_text(result.rows.at(0).at(0)).c_str());
  }
}

}  // namespace

int main() {
  const char* sqlite_dir = std::getenv("LEGCTL_BENCH_SQLITE_DIR");
  const char* pg_url = std::getenv("LEGCTL_BENCH_PG_URL");
  std::filesystem::path dir = sqlite_dir ? sqlite_dir : std::filesystem::temp_directory_path();
  if (sqlite_dir) run_store("sqlite", "sqlite:" + (dir / "serve_load.sqlite3").string(), dir);
  if (pg_url) {
    print_durability(pg_url);
    run_store("postgresql", bench::fresh_schema_url(pg_url, "serve_load_" + std::to_string(getpid())), dir);
  }
  return 0;
}
