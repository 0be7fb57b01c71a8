#include "zkcore_leg/app/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace zkcore::app {
namespace {

using Clock = std::chrono::steady_clock;
using Ending = ChildOutcome::Ending;

// A file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// SIGPIPE blocked in this thread while it lives; one that a write raised
// meanwhile is taken before the mask is restored, so it never ends legctl.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlocked() {
    if (!pending_before_) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &no_wait) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pending_before_ = false;
};

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Waits until `fd` is ready for `events` or the deadline passes; whether it is.
bool ready_before(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, events, 0};
    int polled = poll(&watched, 1, milliseconds_until(deadline));
    if (polled >= 0 || errno != EINTR) return polled > 0;
  }
}

// Writes `input` to the non-blocking pipe `fd` until all of it is written,
// the reader is gone or the deadline passes.
void write_input(int fd, std::string_view input, Clock::time_point deadline) {
  SigpipeBlocked blocked;
  while (!input.empty() && ready_before(fd, POLLOUT, deadline)) {
    ssize_t written = write(fd, input.data(), input.size());
    if (written < 0 && errno != EAGAIN && errno != EINTR) return;  // EPIPE: it reads no more
    if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A file descriptor that becomes readable when `pid` ends; -1 and errno when
// none can be had. Called through syscall(): glibc 2.36's <sys/pidfd.h>
// declares pidfd_open without C linkage, so C++ cannot link to it.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts `argv` with the read end `input` of a pipe as its standard input;
// the error number of a failed start, or 0.
int spawn(const std::vector<std::string>& argv, int input, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_default;
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_default);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  args.reserve(argv.size());
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& argv, std::string_view input,
                       std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {Ending::not_run, 0, std::string("no pipe: ") + std::strerror(errno)};
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  fcntl(write_end.get(), F_SETFL, O_NONBLOCK);

  pid_t pid = 0;
  if (int error = spawn(argv, read_end.get(), pid)) return {Ending::not_run, 0, argv[0] + ": " + std::strerror(error)};
  read_end.reset();
  Fd watch(open_pidfd(pid));
  if (watch.get() < 0) {
    std::string error = std::string("cannot watch it: ") + std::strerror(errno);
    kill(-pid, SIGKILL);
    reap(pid);
    return {Ending::not_run, 0, error};
  }
  write_input(write_end.get(), input, deadline);
  write_end.reset();
  const bool ended = ready_before(watch.get(), POLLIN, deadline);
  if (!ended) kill(-pid, SIGKILL);
  const int status = reap(pid);
  if (!ended) return {Ending::timed_out};
  if (WIFEXITED(status)) return {Ending::exited, WEXITSTATUS(status)};
  return {Ending::signalled, WTERMSIG(status)};
}

}  // namespace zkcore::app
