#pragma once
// A helper process for tests that need real other processes: started with
// its stdout on a pipe that the test reads line by line; killed with SIGKILL
// and reaped when the object goes, if it still runs.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class WorkerProcess {
 public:
  // Runs `binary` with `args`, in this process's environment; its stderr
  // goes to the file `stderr_path` when one is given (appended), else to
  // this process's.
  WorkerProcess(const std::string& binary, std::vector<std::string> args, const std::string& stderr_path = "");
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // The next line the worker prints, or "" when it prints none within `limit`.
  std::string read_line(std::chrono::milliseconds limit);

  // Waits for the worker to end: its exit status, or 128 + the signal that
  // ended it.
  int wait();

  void kill_now();
  // Sends `signal` (SIGTERM, SIGHUP...) to the worker, which goes on running
  // until it ends by itself.
  void send_signal(int signal);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

}  // namespace test_support
