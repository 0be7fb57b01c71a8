#include "legctl_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <tuple>

extern char** environ;

namespace test_support {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Without a '=' the whole text is the name, since find then returns npos.
std::string_view name_of(std::string_view variable) { return variable.substr(0, variable.find('=')); }

std::vector<std::string> child_environment(const std::filesystem::path& dir, const std::vector<std::string>& extra) {
  const std::string home = (dir / "home").string();
  std::vector<std::string> given = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_DATA_HOME=" + home + "/.local/share"};
  // Placed after the defaults so that a caller's HOME or XDG variable wins in the loop below,
  // where the last of a name stays.
  given.insert(given.end(), extra.begin(), extra.end());
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view name = name_of(*entry);
    if (name.starts_with("LEGCTL_") || name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME") continue;
    out.emplace_back(*entry);
  }
  for (const std::string& variable : given) {
    std::erase_if(out, [&](const std::string& other) { return name_of(other) == name_of(variable); });
    out.push_back(variable);
  }
  return out;
}

// The pointers lead into `texts`, which must outlive the result and stay unmodified; the closing
// null ends the list for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Adds what legctl wrote to stderr (its log lines, its errors) to the test
// run's log directory, for the secrets scan (see support/test_log.h).
void keep_log_lines(const std::string& err) {
  const char* directory = std::getenv("LEGCTL_TEST_LOG_DIR");
  if (directory == nullptr || *directory == '\0' || err.empty()) return;
  // The pid is the test process's own, so test processes running in parallel append to separate
  // files.
  std::ofstream(std::string(directory) + "/legctl-" + std::to_string(getpid()) + ".log", std::ios::app) << err;
}

constexpr const char* kShell = "/bin/sh";

struct Started {
  pid_t pid = 0;
  std::filesystem::path out;
  std::filesystem::path err;
  int terminal = -1;  // the terminal's side of this process, when it has one
};

// Opens a raw pseudo terminal of `columns`; its first descriptor is the
// test's side, the second the process's.
std::pair<int, int> open_terminal(unsigned short columns) {
  int ours = -1;
  int theirs = -1;
  termios raw{};
  cfmakeraw(&raw);
  winsize size{.ws_row = 50, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  if (openpty(&ours, &theirs, nullptr, &raw, &size) != 0) ADD_FAILURE() << "openpty: " << std::strerror(errno);
  return {ours, theirs};
}

// Reads what the processes write to their terminals until every one has
// closed its side (each has ended), into `texts` by terminal. A terminal
// holds only a few kilobytes: a process whose terminal is not read while it
// runs blocks on its write and never ends.
void drain_terminals(std::vector<int> terminals, std::vector<std::string>& texts) {
  std::vector<pollfd> open;
  for (int terminal : terminals) open.push_back({.fd = terminal, .events = POLLIN, .revents = 0});
  char buffer[4096];
  for (std::size_t left = open.size(); left > 0;) {
    if (poll(open.data(), open.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return;
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      ssize_t got = read(open[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i].append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      close(open[i].fd);  // ended: 0, or EIO once the process's side is closed
      open[i].fd = -1;
      --left;
    }
  }
}

Started start(const std::filesystem::path& dir, std::size_t index, const LegctlRun& run) {
  std::vector<std::string> args = run.args;
  args.insert(args.begin(), LEGCTL_BINARY);
  std::vector<std::string> extra = run.env;
  if (run.shell) {
    args = {kShell, "-c", *run.shell};
    const char* path = std::getenv("PATH");
    extra.insert(extra.begin(), "PATH=" + std::filesystem::path(LEGCTL_BINARY).parent_path().string() + ":" +
                                    (path ? path : "/usr/bin:/bin"));
  }
  std::vector<std::string> environment = child_environment(dir, extra);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(environment);
  Started started{0, dir / (std::to_string(index) + ".out"), dir / (std::to_string(index) + ".err")};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::filesystem::path in = dir / (std::to_string(index) + ".in");
  if (run.input) {
    std::ofstream(in, std::ios::binary) << *run.input;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  }
  int their_terminal = -1;
  if (run.terminal_columns) {
    std::tie(started.terminal, their_terminal) = open_terminal(*run.terminal_columns);
    posix_spawn_file_actions_adddup2(&actions, their_terminal, 1);
    posix_spawn_file_actions_addclose(&actions, started.terminal);
  } else {
    const std::filesystem::path& out = run.output ? *run.output : started.out;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int spawned = posix_spawn(&started.pid, args.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (their_terminal >= 0) close(their_terminal);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << LEGCTL_BINARY << ": " << std::strerror(spawned);
    started.pid = 0;
  }
  return started;
}

}  // namespace

std::vector<LegctlOutcome> run_legctl(const std::filesystem::path& dir, const std::vector<LegctlRun>& runs) {
  std::vector<Started> started;
  for (std::size_t i = 0; i < runs.size(); ++i) started.push_back(start(dir, i, runs[i]));
  std::vector<int> terminals;
  for (const Started& process : started) {
    if (process.terminal >= 0) terminals.push_back(process.terminal);
  }
  std::vector<std::string> terminal_texts(terminals.size());
  drain_terminals(terminals, terminal_texts);
  std::vector<LegctlOutcome> out;
  std::size_t next_terminal = 0;
  for (const Started& process : started) {
    LegctlOutcome outcome;
    if (process.terminal >= 0) outcome.out = std::move(terminal_texts[next_terminal++]);
    if (process.pid != 0) {
      int wait_status = 0;
      waitpid(process.pid, &wait_status, 0);
      outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
      if (process.terminal < 0) outcome.out = read_file(process.out);
      outcome.err = read_file(process.err);
      keep_log_lines(outcome.err);
    }
    out.push_back(std::move(outcome));
  }
  return out;
}

}  // namespace test_support
