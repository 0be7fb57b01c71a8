#pragma once
// Running another program the way git runs a hook: without a shell, with its
// input written to its standard input, within a time bound.
//
// The program is `argv[0]`, looked up in PATH when it holds no "/"; its
// arguments are `argv` as given, so no value in them is ever read as shell
// syntax. It inherits legctl's environment and standard error; its standard
// output goes to legctl's standard error too, so that it cannot mix with
// legctl's results on standard output. It runs in a process group of its
// own: when the bound passes, the whole group is killed (SIGKILL), so a
// program that left children behind does not outlive the bound either.
//
// Writing the input never raises SIGPIPE in legctl: a program that exits
// without reading all of it just ends the write. Not thread-safe with respect
// to other code that changes this thread's signal mask meanwhile.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zkcore::app {

struct ChildOutcome {
  enum class Ending {
    exited,     // `code` is its exit status
    signalled,  // `code` is the signal that ended it
    timed_out,  // it was still running when the bound passed and was killed
    not_run,    // it could not be started or watched; `error` says why
  };
  Ending ending = Ending::not_run;
  int code = 0;
  std::string error = {};
};

// Runs `argv` (not empty) with `input` on its standard input (then closed),
// and waits for it to end, at most `timeout`.
ChildOutcome run_child(const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds timeout);

}  // namespace zkcore::app
