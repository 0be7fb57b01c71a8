// The CLI's commands over a whole fleet: a store of LEGCTL_BENCH_LEGS
// interface legs (100,000), each with both nodes' reports, dumped
// (`dumpdata`), listed (`leg list --json`) and written as metrics
// (`metrics`) LEGCTL_BENCH_ROUNDS times (3) each, the output to /dev/null:
// the wall time and the peak resident memory of each run (the child's
// ru_maxrss), and the size of the dumped document.
//
// LEGCTL_BENCH_LEGCTL, when set, is the legctl binary measured instead of
// the one built with the benchmark. LEGCTL_BENCH_BASELINE, when set, names
// another legctl binary: it dumps the same store too, both documents are
// written to files, and the run fails unless they are the same bytes.
//
// Stores: a SQLite file in LEGCTL_BENCH_SQLITE_DIR and a new schema on the
// PostgreSQL server LEGCTL_BENCH_PG_URL, each when set.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.h"
#include "serve_process.h"

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Both nodes' reports of the legs of legs_fixture(count, ...), in the form a
// stored report is dumped in.
std::string reports_fixture(int count) {
  Json reports = Json::array();
  for (int i = 0; i < count; ++i) {
    for (int node : {1, 2}) {
      reports.push_back({{"model", "zkcore.interfacelegstatus"},
                         {"pk", 2 * i + node},
                         {"fields",
                          {{"leg", 1000 + i},
                           {"reporter", node},
                           {"state", i % 50 == 0 ? "down" : (node == 1 ? "ssl up" : "up")},
                           {"state_updated", "2026-12-24T10:00:00Z"},
                           {"ping_time", 12.5},
                           {"tx_rate", 1000.0 + i},
                           {"rx_rate", 2000.0 + i},
                           {"rates_updated", "2026-12-24T10:00:00Z"}}}});
    }
  }
  return reports.dump();
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// `binary` running `command` on the store at `url`, its output into `output`.
Run run_command(const std::string& binary, const std::string& url, const std::vector<std::string>& command,
                const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {binary, "--db", url};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + binary);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(binary + " " + command.front() + " failed");
  }
  return {.seconds = std::chrono::duration<double>(Clock::now() - start).count(), .peak_kib = usage.ru_maxrss};
}

Run dump(const std::string& binary, const std::string& url, const std::string& output) {
  return run_command(binary, url, {"dumpdata"}, output);
}

// Writes the fleet's fixtures in a child process. A child that legctl is
// spawned from starts on this process's memory, and the kernel counts that
// in the child's peak (ru_maxrss), so the fixtures' text must never have
// grown this process.
void write_fixtures(int count, const std::filesystem::path& legs, const std::filesystem::path& reports) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::ofstream(legs) << bench::legs_fixture(count, "fleet");
    std::ofstream(reports) << reports_fixture(count);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot write the fixtures");
  }
}

bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> x(1 << 20);
  std::vector<char> y(1 << 20);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  return left.eof() && right.eof();
}

void measure(const std::string& name, const std::string& url, const std::filesystem::path& scratch) {
  const int legs = bench::env_int("LEGCTL_BENCH_LEGS", 100000);
  const int rounds = bench::env_int("LEGCTL_BENCH_ROUNDS", 3);
  const Clock::time_point start = Clock::now();
  bench::legctl(url, {"migrate"});
  const std::filesystem::path legs_file = scratch / "fleet_legs.json";
  const std::filesystem::path reports_file = scratch / "fleet_reports.json";
  write_fixtures(legs - 3, legs_file, reports_file);
  bench::legctl(url, {"loaddata", EXAMPLES_DIR "/surroundings.json", EXAMPLES_DIR "/interface_legs.json",
                      legs_file.string(), reports_file.string()});
  std::printf("%-10s %d legs and %d reports stored in %.0f s\n", name.c_str(), legs, 2 * (legs - 3),
              std::chrono::duration<double>(Clock::now() - start).count());

  const char* chosen = std::getenv("LEGCTL_BENCH_LEGCTL");
  const std::string binary = chosen && *chosen ? chosen : LEGCTL_BINARY;
  for (int round = 0; round < rounds; ++round) {
    Run run = dump(binary, url, "/dev/null");
    std::printf("%-10s dumpdata > /dev/null: %.2f s, peak %.1f MB\n", name.c_str(), run.seconds,
                static_cast<double>(run.peak_kib) / 1024.0);
  }
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"leg", "list", "--json"}, std::vector<std::string>{"metrics"}}) {
    std::string shown;
    for (const std::string& word : command) shown += (shown.empty() ? "" : " ") + word;
    for (int round = 0; round < rounds; ++round) {
      Run run = run_command(binary, url, command, "/dev/null");
      std::printf("%-10s %s > /dev/null: %.2f s, peak %.1f MB\n", name.c_str(), shown.c_str(), run.seconds,
                  static_cast<double>(run.peak_kib) / 1024.0);
    }
  }
  const std::string written = (scratch / "dumped.json").string();
  dump(binary, url, written);
  std::printf("%-10s the document: %.1f MB\n", name.c_str(),
              static_cast<double>(std::filesystem::file_size(written)) / 1e6);
  if (const char* baseline = std::getenv("LEGCTL_BENCH_BASELINE"); baseline && *baseline) {
    const std::string before = (scratch / "dumped_baseline.json").string();
    for (int round = 0; round < rounds; ++round) {
      Run run = dump(baseline, url, "/dev/null");
      std::printf("%-10s baseline dumpdata > /dev/null: %.2f s, peak %.1f MB\n", name.c_str(), run.seconds,
                  static_cast<double>(run.peak_kib) / 1024.0);
    }
    dump(baseline, url, before);
    const bool same = same_bytes(written, before);
    std::printf("%-10s the baseline's document is %s\n", name.c_str(), same ? "the same bytes" : "DIFFERENT");
    std::filesystem::remove(before);
    if (!same) throw std::runtime_error("the documents differ");
  }
  std::filesystem::remove(written);
  std::filesystem::remove(legs_file);
  std::filesystem::remove(reports_file);
}

}  // namespace

int main() {
  try {
    const char* sqlite_dir = std::getenv("LEGCTL_BENCH_SQLITE_DIR");
    const char* pg_url = std::getenv("LEGCTL_BENCH_PG_URL");
    const std::filesystem::path scratch = std::filesystem::temp_directory_path();
    if (sqlite_dir && *sqlite_dir) {
      const std::filesystem::path file = std::filesystem::path(sqlite_dir) / "fixture_dump.sqlite3";
      std::filesystem::remove(file);
      measure("sqlite", "sqlite:" + file.string(), sqlite_dir);
    }
    if (pg_url && *pg_url) {
      measure("postgres", bench::fresh_schema_url(pg_url, "fixture_dump_" + std::to_string(getpid())), scratch);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fixture_dump: %s\n", e.what());
    return 1;
  }
}
