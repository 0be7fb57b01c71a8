/*
 * Runs legctl for the benchmarks, either once through a shell with its output collected, or as a
 * server that lives as long as a ServeProcess object. The constructor blocks until the server has
 * printed its first line and reads the port from it. The destructor ends that process and reaps
 * it. The free functions share no state and prepare input or figures around those runs.
 */
#include "serve_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

extern char** environ;

namespace bench {

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

std::string legctl(const std::string& url, const std::vector<std::string>& args) {
  std::string line = std::string(LEGCTL_BINARY) + " --config " EXAMPLES_DIR "/legctl.toml --db '" + url + "'";
  for (const auto& arg : args) line += " '" + arg + "'";
  line += " 2>/dev/null";
  std::FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run legctl");
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  // pclose returns the wait status, so nonzero covers a failing exit code as well as death by a
  // signal.
  if (pclose(pipe) != 0) throw std::runtime_error("legctl failed: " + line);
  return out;
}

std::string legs_fixture(int count, const std::string& note) {
  nlohmann::ordered_json legs = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i) {
    legs.push_back({{"model", "zkcore.interfaceleg"},
                    {"pk", 1000 + i},
                    {"fields", {{"bond", 1}, {"tunnel_port", 10000 + i}, {"interface", 1}, {"note", note}}}});
  }
  return legs.dump();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The clamp covers p = 1: for 10 values the index would be 10 and becomes 9, while p = 0.5 gives
  // index 5, the sixth smallest.
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

ServeProcess::ServeProcess(const std::string& url) {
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
  // If the parent kept this write end, the read loop would see no end of file when the child dies
  // before its first newline.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // The port follows the last colon: a line ending in ":43121" gives 43121.
  port_ = std::stoi(line.substr(line.rfind(':') + 1));
}

ServeProcess::~ServeProcess() {
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace bench
