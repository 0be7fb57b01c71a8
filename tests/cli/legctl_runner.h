#pragma once
// Running the real legctl binary as a user would, for the end-to-end tests:
// with its arguments and environment, its stdout and stderr captured.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct LegctlRun {
  // legctl's arguments; ignored when `shell` is given.
  std::vector<std::string> args;
  // Extra environment variables ("NAME=value"), added to the test's own
  // environment without its LEGCTL_ variables, and with HOME, XDG_CONFIG_HOME
  // and XDG_DATA_HOME in the run's folder (see run_legctl), so that no file
  // of the user's own is read or written. A variable given here replaces the
  // one of that name.
  std::vector<std::string> env = {};
  // What the process reads on its standard input; no value: the test's own.
  std::optional<std::string> input = std::nullopt;
  // Where its standard output goes ("/dev/full"); no value: captured.
  std::optional<std::filesystem::path> output = std::nullopt;
  // A terminal of this many columns for its standard output (a pseudo
  // terminal, in raw mode, read while the process runs); no value: a file.
  std::optional<unsigned short> terminal_columns = std::nullopt;
  // A command line run by /bin/sh -c instead, with legctl's folder first on
  // PATH (a help's example as an operator pastes it).
  std::optional<std::string> shell = std::nullopt;
};

struct LegctlOutcome {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs every one of `runs` at the same time, each as its own process, and
// waits for all; the captured output is kept in files under `dir`, whose
// subfolder "home" is the runs' home (it need not exist).
std::vector<LegctlOutcome> run_legctl(const std::filesystem::path& dir, const std::vector<LegctlRun>& runs);

}  // namespace test_support
