// The leg list at fleet size, on the real legctl serve: a store of
// LEGCTL_BENCH_LEGS legs (100,000) in every state, both nodes reporting,
// then, from one client on a kept-alive connection:
//
//   poll      GET /v1/changes?since=N while nothing changes, with the ETag of
//             the last answer (a 304) and without it: bytes on the wire per
//             poll and the server's CPU time per poll (from /proc), over
//             LEGCTL_BENCH_POLLS polls (2,000)
//   page      GET /v1/legs?limit=500, 50 times: p50 and p99
//   full      every page of GET /v1/legs?limit=1000, following `next`: the
//             time, and the growth of the server's peak resident memory
//             (VmHWM) over what one small page had taken; then `legctl leg
//             list` to /dev/null: its time and peak resident memory
//   metrics   GET /metrics, 5 times: p50 and the largest, and the body size
//
// Stores: a SQLite file in LEGCTL_BENCH_SQLITE_DIR and a new schema on the
// PostgreSQL server LEGCTL_BENCH_PG_URL, each when set.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.h"
#include "serve_process.h"

extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using bench::env_int;
using bench::legctl;
using bench::legs_fixture;
using bench::percentile;
using bench::ServeProcess;

// What a node reports about leg `i`: most up, some down, flapping, testing,
// and a few not reported at all.
std::optional<Json> report_of(int i, bool bonder) {
  if (i % 101 == 0) return std::nullopt;
  const char* state = bonder ? "ssl up" : "up";
  if (i % 50 == 0) state = "down";
  if (i % 13 == 0) state = "testing";
  Json report = {{"leg", 1000 + i}, {"state", state}, {"state_updated", "2026-12-24T10:00:00Z"}};
  if (i % 97 == 0) report["flapping"] = "flapping";
  return report;
}

std::int64_t peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// The process's user and system time, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values((std::istream_iterator<std::string>(fields)), {});
  // Fields 14 and 15 of the file (utime, stime); the name and the state were 2 and 3.
  return static_cast<double>(std::stoll(values.at(11)) + std::stoll(values.at(12))) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Reply {
  int status = 0;
  std::string body;
  std::string etag;
  std::size_t bytes = 0;  // on the wire: status line, headers and body
};

class Client {
 public:
  Client(int port, std::string token) : stream_(io_), token_(std::move(token)) {
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  Reply send(http::verb method, const std::string& target, const std::string& body = "",
             const std::string& if_none_match = "") {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + token_);
    if (!if_none_match.empty()) request.set(http::field::if_none_match, if_none_match);
    request.body() = body;
    request.prepare_payload();
    http::write(stream_, request);
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ULL << 32);
    std::size_t bytes = http::read(stream_, buffer_, parser);
    auto& response = parser.get();
    return {static_cast<int>(response.result_int()), response.body(), std::string(response[http::field::etag]), bytes};
  }

 private:
  net::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string token_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Both nodes' reports about every leg, a thousand to a batch.
void fill(int legs, int port, const std::string& bonder, const std::string& aggregator) {
  for (const auto& [token, is_bonder] : {std::pair{bonder, true}, std::pair{aggregator, false}}) {
    Client client(port, token);
    for (int begin = 0; begin < legs; begin += 1000) {
      Json reports = Json::array();
      for (int i = begin; i < std::min(legs, begin + 1000); ++i) {
        if (std::optional<Json> report = report_of(i, is_bonder)) reports.push_back(*report);
      }
      Reply reply = client.send(http::verb::post, "/v1/reports", Json{{"reports", reports}}.dump());
      if (reply.status != 200) throw std::runtime_error("reports refused: " + reply.body);
    }
  }
}

void run_store(const std::string& name, const std::string& url, const std::filesystem::path& dir) {
  const int legs = env_int("LEGCTL_BENCH_LEGS", 100000);
  const int polls = env_int("LEGCTL_BENCH_POLLS", 2000);
  auto start = Clock::now();
  legctl(url, {"migrate"});
  std::filesystem::path fixture = dir / (name + "-fleet.json");
  std::ofstream(fixture) << legs_fixture(legs - 3, "fleet");
  legctl(url, {"loaddata", EXAMPLES_DIR "/surroundings.json", EXAMPLES_DIR "/interface_legs.json", fixture.string()});
  std::string bonder =
      Json::parse(legctl(url, {"--json", "token", "create", "--scope", "node", "--node", "1"})).at("token");
  std::string aggregator =
      Json::parse(legctl(url, {"--json", "token", "create", "--scope", "node", "--node", "2"})).at("token");
  std::string reader = Json::parse(legctl(url, {"--json", "token", "create", "--scope", "read"})).at("token");
  ServeProcess server(url);
  fill(legs - 3, server.port(), bonder, aggregator);
  std::printf("%-10s %d legs stored and reported in %.0f s\n", name.c_str(), legs, seconds_since(start));
  Client client(server.port(), reader);

  Reply summary = client.send(http::verb::get, "/v1/legs/summary");
  std::printf("%-10s counts %s\n", name.c_str(), Json::parse(summary.body).at("counts").dump().c_str());

  // A poll while nothing changes.
  // Caught up with the feed first, as a page that has shown everything.
  Json feed = Json::parse(client.send(http::verb::get, "/v1/changes?since=0").body);
  while (feed.at("more").get<bool>()) {
    feed = Json::parse(client.send(http::verb::get, "/v1/changes?since=" + feed.at("change").dump()).body);
  }
  const std::string since = "/v1/changes?since=" + feed.at("change").dump();
  Reply quiet = client.send(http::verb::get, since);
  for (bool conditional : {true, false}) {
    double cpu_before = cpu_seconds(server.pid());
    std::size_t bytes = 0;
    std::vector<double> times;
    for (int i = 0; i < polls; ++i) {
      auto sent = Clock::now();
      Reply reply = client.send(http::verb::get, since, "", conditional ? quiet.etag : "");
      times.push_back(seconds_since(sent));
      bytes = reply.bytes;
      if (reply.status != (conditional ? 304 : 200)) throw std::runtime_error("poll: " + std::to_string(reply.status));
    }
    double cpu = (cpu_seconds(server.pid()) - cpu_before) / polls;
    std::printf("%-10s poll %s: %zu bytes, server CPU %.3f ms, p50 %.2f ms, p99 %.2f ms\n", name.c_str(),
                conditional ? "with its ETag (304)" : "without (200)  ", bytes, cpu * 1e3, percentile(times, 0.5) * 1e3,
                percentile(times, 0.99) * 1e3);
  }

  for (const char* target : {"/v1/legs?limit=500", "/v1/legs?limit=500&state=down", "/v1/legs?limit=500&sort=text"}) {
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < 50; ++i) {
      auto sent = Clock::now();
      Reply reply = client.send(http::verb::get, target);
      times.push_back(seconds_since(sent));
      bytes = reply.bytes;
      if (reply.status != 200) throw std::runtime_error(std::string(target) + ": " + reply.body);
    }
    std::printf("%-10s GET %s, 50 times: p50 %.1f ms, p99 %.1f ms, %zu bytes\n", name.c_str(), target,
                percentile(times, 0.5) * 1e3, percentile(times, 0.99) * 1e3, bytes);
  }

  (void)client.send(http::verb::get, "/v1/legs?limit=1");
  std::int64_t peak_before = peak_kib(server.pid());
  auto whole = Clock::now();
  std::string after;
  std::size_t rows = 0;
  int pages = 0;
  while (true) {
    Reply page = client.send(http::verb::get, "/v1/legs?limit=1000" + (after.empty() ? "" : "&after=" + after));
    Json answer = Json::parse(page.body);
    rows += answer.at("legs").size();
    ++pages;
    if (answer.at("next").is_null()) break;
    after = answer.at("next").get<std::string>();
  }
  std::printf("%-10s every page (%d of 1000, %zu rows): %.1f s, server peak memory +%lld KiB (%lld KiB before)\n",
              name.c_str(), pages, rows, seconds_since(whole),
              static_cast<long long>(peak_kib(server.pid()) - peak_before), static_cast<long long>(peak_before));

  auto listed = Clock::now();
  legctl(url, {"leg", "list"});
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("%-10s legctl leg list (all %d rows): %.1f s, peak memory of the largest child so far %ld KiB\n",
              name.c_str(), legs, seconds_since(listed), usage.ru_maxrss);

  std::vector<double> times;
  std::size_t size = 0;
  for (int i = 0; i < 5; ++i) {
    auto sent = Clock::now();
    Reply reply = client.send(http::verb::get, "/metrics");
    times.push_back(seconds_since(sent));
    size = reply.body.size();
  }
  std::printf("%-10s GET /metrics, 5 times: p50 %.2f s, max %.2f s, %.1f MB; server peak memory %lld KiB\n",
              name.c_str(), percentile(times, 0.5), *std::max_element(times.begin(), times.end()),
              static_cast<double>(size) / 1e6, static_cast<long long>(peak_kib(server.pid())));
}

}  // namespace

int main() {
  const char* sqlite_dir = std::getenv("LEGCTL_BENCH_SQLITE_DIR");
  const char* pg_url = std::getenv("LEGCTL_BENCH_PG_URL");
  std::filesystem::path dir = sqlite_dir ? sqlite_dir : std::filesystem::temp_directory_path();
  if (sqlite_dir) {
    std::filesystem::remove(dir / "fleet_lists.sqlite3");
    run_store("sqlite", "sqlite:" + (dir / "fleet_lists.sqlite3").string(), dir);
  }
  if (pg_url) run_store("postgresql", bench::fresh_schema_url(pg_url, "fleet_lists_" + std::to_string(getpid())), dir);
  return 0;
}
