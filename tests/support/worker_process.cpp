/*
 * Starts a child process with its stdout on a pipe, reads its lines against a deadline, and
 * signals or reaps it. pid_ is positive while there is a child to reap; wait() sets it to -1,
 * after which the destructor and send_signal leave the process alone.
 */
#include "support/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {

using namespace std::chrono_literals;

WorkerProcess::WorkerProcess(const std::string& binary, std::vector<std::string> args, const std::string& stderr_path) {
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the worker; the copy made on descriptor 1 below
  // stays open.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  stdout_ = pipe_ends[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the worker's exit could not end the stream for read_line.
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(stdout_);
    throw std::runtime_error("cannot run " + binary + ": " + std::strerror(spawned));
  }
}

WorkerProcess::~WorkerProcess() {
  if (pid_ > 0) kill_now();
  close(stdout_);
}

// The limit covers the whole line, not each character. Reading one byte at a time leaves later
// lines in the pipe for the next call. An empty line, end of output and a timeout all give an
// empty string, and a partial line is dropped.
std::string WorkerProcess::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{.fd = stdout_, .events = POLLIN, .revents = 0};
    if (left <= 0ms || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "";
    char c = 0;
    if (read(stdout_, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
}

int WorkerProcess::wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // An exit with status 3 gives 3; death by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WorkerProcess::send_signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

void WorkerProcess::kill_now() {
  kill(pid_, SIGKILL);
  wait();
}

}  // namespace test_support
