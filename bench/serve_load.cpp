// Load on legctl serve: the real binary, started on a free port of a store
// prepared for the run, driven over HTTP by client threads of this program.
// The scenarios (LEGCTL_BENCH_SERVE_SCENARIOS, a list; default all):
//
//   single     64 clients (LEGCTL_BENCH_SINGLE_CLIENTS), each on one kept-alive
//              connection posting one report per request about a leg of its own
//              for LEGCTL_BENCH_SECONDS (10): reports stored per second, the
//              latency of a request, p50 and p99.
//   batch      16 clients (LEGCTL_BENCH_CLIENTS) posting batches of 100
//              (LEGCTL_BENCH_BATCH): the same figures.
//   list       GET /v1/legs at 10,000 legs (LEGCTL_BENCH_LEGS), 100 times
//              from one client: p50 and p99.
//   hostile    2,000 slowloris connections from 127.0.0.2 (each sends a header
//              line every 5 s and never ends it, and reconnects when closed)
//              and 256 idle kept-alive connections from 127.0.0.3 to
//              127.0.0.10 (each reconnects and asks again when closed) while a
//              node on 127.0.0.1 posts a report every 10 ms: how many of its
//              reports landed, their p50, p99 and max.
//   stall      PostgreSQL only, with LEGCTL_BENCH_PG_PIDFILE (its
//              postmaster.pid): the server and its backends SIGSTOPped for
//              LEGCTL_BENCH_STALL_SECONDS (40) while /healthz is asked every
//              20 ms and 8 nodes post reports: /healthz p99, the longest wait
//              for any answer, and how long after SIGCONT a report lands again.
//
// For the ingestion scenarios on PostgreSQL, the sessions the server saw
// opened during the run (pg_stat_database) and the service's own count of
// opened connections (legctl_serve_store_connections_opened_total).
//
// Stores: a SQLite file in LEGCTL_BENCH_SQLITE_DIR and a new schema on the
// PostgreSQL server LEGCTL_BENCH_PG_URL, each when set. The report figures
// are of the store's durable commits: on PostgreSQL the program prints the
// server's fsync and synchronous_commit, which bench/run turns on.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.h"
#include "serve_process.h"
#include "zkcore_leg/platform/store/connection.h"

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

// One kept-alive connection from the address `source` (a node of its own
// each), opened again when the server closed it.
class Client {
 public:
  Client(int port, std::string token, std::string source = "127.0.0.1")
      : port_(port), stream_(io_), token_(std::move(token)), source_(std::move(source)) {
    connect();
  }
  // The status and body of one request; status 0 when the connection failed.
  std::pair<int, std::string> send(http::verb method, const std::string& target, const std::string& body = "") {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + token_);
    request.body() = body;
    request.prepare_payload();
    beast::error_code error;
    http::write(stream_, request, error);
    http::response<http::string_body> response;
    if (!error) http::read(stream_, buffer_, response, error);
    if (error) {
      connect();
      return {0, error.message()};
    }
    return {static_cast<int>(response.result_int()), response.body()};
  }

 private:
  void connect() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
    buffer_.clear();
    stream_.socket().open(tcp::v4(), ignored);
    stream_.socket().bind(tcp::endpoint(net::ip::make_address(source_), 0), ignored);
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ignored);
  }

  int port_;
  net::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string token_;
  std::string source_;
};

bool wanted(const std::string& scenario) {
  const char* list = std::getenv("LEGCTL_BENCH_SERVE_SCENARIOS");
  if (!list || !*list) return true;
  std::stringstream names(list);
  for (std::string name; std::getline(names, name, ',');) {
    if (name == scenario) return true;
  }
  return false;
}

// A report about `leg`, with a value that changes each round.
Json report_about(int leg, long round) {
  return {{"leg", leg},
          {"state", round % 2 ? "up" : "ssl up"},
          {"state_updated", "2026-12-24T10:00:00Z"},
          {"tx_rate", 1000.0 + static_cast<double>(round)},
          {"rx_rate", 2000.0},
          {"rates_updated", "2026-12-24T10:00:00Z"},
          {"in_bond", true},
          {"in_bond_updated", "2026-12-24T10:00:00Z"}};
}

// Sessions the PostgreSQL server has seen opened in the store's database,
// as its statistics count them (read on `watcher`, a connection kept open).
long sessions_opened(zkcore::platform::Connection& watcher) {
  watcher.execute("SELECT pg_stat_clear_snapshot()");
  auto result = watcher.execute("SELECT sessions FROM pg_stat_database WHERE datname = current_database()");
  return zkcore::platform::as_int(result.rows.at(0).at(0));
}

double metric_of(const std::string& exposition, const std::string& name) {
  std::size_t at = exposition.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(exposition.substr(at + name.size() + 2));
}

// `clients` clients posting batches of `batch` reports for `seconds`, each
// about legs of its own from `first_leg`.
void ingestion(const std::string& name, int port, const std::string& token, int clients, int batch, int seconds,
               int first_leg, zkcore::platform::Connection* watcher) {
  long sessions_before = watcher ? sessions_opened(*watcher) : 0;
  std::atomic<long> stored{0}, failed{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  auto start = Clock::now();
  auto deadline = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Client client(port, token, "127.0.1." + std::to_string(1 + c));
      for (long round = 0; Clock::now() < deadline; ++round) {
        Json reports = Json::array();
        for (int i = 0; i < batch; ++i) reports.push_back(report_about(first_leg + c * batch + i, round));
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
  std::printf(
      "%-10s ingestion: %d clients x batches of %d, %.1f s: %.0f reports/s, request p50 %.1f ms p99 %.1f ms, "
      "%ld failed requests\n",
      name.c_str(), clients, batch, elapsed, static_cast<double>(stored) / elapsed, percentile(all, 0.5) * 1e3,
      percentile(all, 0.99) * 1e3, failed.load());
  Client scraper(port, token);
  std::string metrics = scraper.send(http::verb::get, "/metrics").second;
  std::printf("%-10s   store connections: limit %.0f, opened %.0f so far; coalesced: %.0f commits for %.0f batches\n",
              name.c_str(), metric_of(metrics, "legctl_serve_store_connections_limit"),
              metric_of(metrics, "legctl_serve_store_connections_opened_total"),
              metric_of(metrics, "legctl_serve_report_commits_total"),
              metric_of(metrics, "legctl_serve_report_commit_batches_total"));
  if (watcher) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the backends' statistics are flushed
    std::printf("%-10s   PostgreSQL sessions opened during the run: %ld\n", name.c_str(),
                sessions_opened(*watcher) - sessions_before);
  }
}

void list_legs(const std::string& name, int port, const std::string& token, int legs) {
  std::vector<double> list;
  Client client(port, token);
  for (int i = 0; i < 100; ++i) {
    auto sent = Clock::now();
    auto [status, body] = client.send(http::verb::get, "/v1/legs");
    if (status != 200) throw std::runtime_error("GET /v1/legs failed: " + body);
    list.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
  }
  std::printf("%-10s GET /v1/legs at %d legs, 100 times: p50 %.1f ms p99 %.1f ms\n", name.c_str(), legs,
              percentile(list, 0.5) * 1e3, percentile(list, 0.99) * 1e3);
}

// Raw connections kept open from one thread: slowloris ones that never end
// their headers, and idle kept-alive ones; each is opened again when the
// server closes it.
class Crowd {
 public:
  Crowd(int port) : port_(port) {}
  void add(const std::string& source, bool slow) { members_.push_back({source, slow, -1, {}}); }

  void run(const std::atomic<bool>& stop) {
    while (!stop) {
      auto now = Clock::now();
      for (Member& member : members_) {
        if (member.fd < 0) {
          open(member);
          continue;
        }
        char buffer[4096];
        ssize_t got = recv(member.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          closed(member);
          continue;
        }
        if (member.slow && now - member.last > std::chrono::seconds(5)) {
          if (::send(member.fd, "X-Slow: 1\r\n", 11, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
            closed(member);
            continue;
          }
          member.last = now;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (Member& member : members_) {
      if (member.fd >= 0) ::close(member.fd);
    }
  }

  long reconnects() const { return reconnects_; }

 private:
  struct Member {
    std::string source;
    bool slow;
    int fd;
    Clock::time_point last;
  };

  void open(Member& member) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, member.source.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    const char* first =
        member.slow ? "POST /v1/reports HTTP/1.1\r\nHost: x\r\n" : "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, first, std::strlen(first), MSG_NOSIGNAL);
    member.fd = fd;
    member.last = Clock::now();
  }

  void closed(Member& member) {
    ::close(member.fd);
    member.fd = -1;
    ++reconnects_;
  }

  int port_;
  std::vector<Member> members_;
  long reconnects_ = 0;
};

void hostile(const std::string& name, int port, const std::string& token, int seconds, int leg) {
  std::atomic<bool> stop{false};
  Crowd crowd(port);
  for (int i = 0; i < 2000; ++i) crowd.add("127.0.0.2", true);
  for (int i = 0; i < 256; ++i) crowd.add("127.0.0." + std::to_string(3 + i / 32), false);
  std::thread crowding([&] { crowd.run(stop); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> latencies;
  long landed = 0, sent = 0;
  Client node(port, token);
  auto until = Clock::now() + std::chrono::seconds(seconds);
  for (long round = 0; Clock::now() < until; ++round) {
    auto at = Clock::now();
    auto [status, body] =
        node.send(http::verb::post, "/v1/reports", Json{{"reports", {report_about(leg, round)}}}.dump());
    latencies.push_back(std::chrono::duration<double>(Clock::now() - at).count());
    ++sent;
    if (status == 200 && Json::parse(body).at("stored") == 1) ++landed;
    std::this_thread::sleep_until(at + std::chrono::milliseconds(10));
  }
  stop = true;
  crowding.join();
  std::printf(
      "%-10s hostile: 2000 slowloris + 256 idle kept-alive, %d s: %ld of %ld reports landed, p50 %.1f ms p99 %.1f "
      "ms max %.1f ms; the crowd reconnected %ld times\n",
      name.c_str(), seconds, landed, sent, percentile(latencies, 0.5) * 1e3, percentile(latencies, 0.99) * 1e3,
      percentile(latencies, 1.0) * 1e3, crowd.reconnects());
}

// The postmaster and its children.
std::vector<pid_t> server_processes(const std::string& pidfile) {
  std::ifstream in(pidfile);
  pid_t postmaster = 0;
  in >> postmaster;
  std::vector<pid_t> out = {postmaster};
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == postmaster) out.push_back(pid);
  }
  if (proc) closedir(proc);
  return out;
}

void stall(const std::string& name, int port, const std::string& token, const std::string& pidfile, int seconds,
           int first_leg) {
  std::atomic<bool> stop{false}, stopped{false};
  std::vector<double> healthz;
  std::atomic<double> longest{0};
  std::atomic<long> answered{0}, refused{0};
  std::atomic<std::int64_t> first_landed_after{0};  // ns since SIGCONT
  Clock::time_point resumed{};
  std::mutex resumed_mutex;
  std::thread prober([&] {
    Client client(port, token);
    while (!stop) {
      auto at = Clock::now();
      client.send(http::verb::get, "/healthz");
      if (stopped) healthz.push_back(std::chrono::duration<double>(Clock::now() - at).count());
      std::this_thread::sleep_until(at + std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> nodes;
  for (int c = 0; c < 8; ++c) {
    nodes.emplace_back([&, c] {
      Client client(port, token, "127.0.1." + std::to_string(1 + c));
      for (long round = 0; !stop; ++round) {
        auto at = Clock::now();
        auto [status, body] = client.send(http::verb::post, "/v1/reports",
                                          Json{{"reports", {report_about(first_leg + c, round)}}}.dump());
        double took = std::chrono::duration<double>(Clock::now() - at).count();
        if (stopped || took > 1) {
          double seen = longest;
          while (took > seen && !longest.compare_exchange_weak(seen, took)) {
          }
        }
        ++answered;
        if (status != 200) {
          ++refused;
          continue;
        }
        std::lock_guard lock(resumed_mutex);
        if (resumed != Clock::time_point{} && first_landed_after == 0) {
          first_landed_after = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - resumed).count();
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<pid_t> processes = server_processes(pidfile);
  for (pid_t pid : processes) kill(pid, SIGSTOP);
  stopped = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stopped = false;
  {
    std::lock_guard lock(resumed_mutex);
    resumed = Clock::now();
  }
  for (pid_t pid : processes) kill(pid, SIGCONT);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop = true;
  prober.join();
  for (auto& node : nodes) node.join();
  std::printf(
      "%-10s stall: PostgreSQL stopped %d s: /healthz p50 %.1f ms p99 %.1f ms max %.1f ms; longest wait for a "
      "report's answer %.2f s (%ld answered, %ld of them not 200); first report stored %.2f s after SIGCONT\n",
      name.c_str(), seconds, percentile(healthz, 0.5) * 1e3, percentile(healthz, 0.99) * 1e3,
      percentile(healthz, 1.0) * 1e3, longest.load(), answered.load(), refused.load(),
      static_cast<double>(first_landed_after.load()) / 1e9);
}

void run_store(const std::string& name, const std::string& url, const std::filesystem::path& dir) {
  const int single_clients = env_int("LEGCTL_BENCH_SINGLE_CLIENTS", 64);
  const int clients = env_int("LEGCTL_BENCH_CLIENTS", 16);
  const int batch = env_int("LEGCTL_BENCH_BATCH", 100);
  const int seconds = env_int("LEGCTL_BENCH_SECONDS", 10);
  const int legs = std::max(env_int("LEGCTL_BENCH_LEGS", 10000), clients * batch + single_clients + 16);

  legctl(url, {"migrate"});
  std::filesystem::path fixture = dir / (name + "-legs.json");
  std::ofstream(fixture) << legs_fixture(legs - 3, "load");
  legctl(url, {"loaddata", EXAMPLES_DIR "/surroundings.json", EXAMPLES_DIR "/interface_legs.json", fixture.string()});
  std::string node_token =
      Json::parse(legctl(url, {"--json", "token", "create", "--scope", "node", "--node", "1"})).at("token");
  std::string read_token = Json::parse(legctl(url, {"--json", "token", "create", "--scope", "read"})).at("token");
  std::unique_ptr<zkcore::platform::Connection> watcher;
  if (name == "postgresql") watcher = zkcore::platform::connect(url);
  // Legs from 1000: the batch clients', then the single clients', then the
  // hostile and stall scenarios' nodes.
  const int single_first = 1000 + clients * batch;
  const int other_first = single_first + single_clients;
  {
    ServeProcess server(url);
    if (wanted("single")) {
      ingestion(name, server.port(), node_token, single_clients, 1, seconds, single_first, watcher.get());
    }
    if (wanted("batch")) ingestion(name, server.port(), node_token, clients, batch, seconds, 1000, watcher.get());
    if (wanted("list")) list_legs(name, server.port(), read_token, legs);
  }
  if (wanted("hostile")) {
    ServeProcess server(url);
    hostile(name, server.port(), node_token, std::max(seconds, 10), other_first);
  }
  const char* pidfile = std::getenv("LEGCTL_BENCH_PG_PIDFILE");
  if (wanted("stall") && name == "postgresql" && pidfile) {
    ServeProcess server(url);
    stall(name, server.port(), node_token, pidfile, env_int("LEGCTL_BENCH_STALL_SECONDS", 40), other_first + 1);
  }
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
  // The PostgreSQL run needs a directory too, for its fixture file, so the system's temporary one
  // serves when no SQLite directory is set.
  std::filesystem::path dir = sqlite_dir ? sqlite_dir : std::filesystem::temp_directory_path();
  if (sqlite_dir) run_store("sqlite", "sqlite:" + (dir / "serve_load.sqlite3").string(), dir);
  if (pg_url) {
    print_durability(pg_url);
    // The process id in the name keeps runs on one server apart, since creating a schema that
    // exists fails.
    run_store("postgresql", bench::fresh_schema_url(pg_url, "serve_load_" + std::to_string(getpid())), dir);
  }
  return 0;
}
