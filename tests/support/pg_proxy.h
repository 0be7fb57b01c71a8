#pragma once
// A TCP proxy between PostgreSQL clients and a test server that fails the way
// a network or a server fails, at a moment the test chooses:
//   cut()                     closes both sockets of every connection, as a
//                             server crash or a reset network does;
//   cut_after_next_commit()   closes a connection right after it forwards the
//                             client's COMMIT to the server, before the
//                             server's answer can come back;
//   freeze(), thaw()          forwards nothing more and accepts no connection
//                             while every socket stays open, as a stopped
//                             server (SIGSTOP) whose kernel still accepts and
//                             acknowledges; then forwards again (SIGCONT);
//   go_down(), come_back()    closes every connection and from then on
//                             closes each new one at once, as a server that
//                             is down; then forwards again, as one that
//                             came back.
// It reads the client's stream as protocol messages (the startup packets,
// then type byte and length), so a COMMIT is forwarded whole, and keeps the
// SQL text of every statement the clients send; TLS is not
// supported (the test server has none). Runs on a thread of its own until it
// is destroyed; the controls may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class PgProxy {
 public:
  // Listens on a free port of 127.0.0.1, forwarding to the host and port of
  // `server_url` ("postgresql://USER@HOST:PORT/DB...").
  explicit PgProxy(const std::string& server_url);
  ~PgProxy();
  PgProxy(const PgProxy&) = delete;
  PgProxy& operator=(const PgProxy&) = delete;

  // `url` with its host and port replaced by the proxy's.
  std::string url_for(const std::string& url) const;

  // Each returns once the proxy has acted on it.
  void cut();
  void cut_after_next_commit();
  void freeze();
  void thaw();
  void go_down();
  void come_back();

  // How many connections were cut after their COMMIT.
  int commits_cut() const { return commits_cut_; }
  // The SQL text of every statement sent through the proxy so far (simple
  // queries and statements prepared), in the order they were sent.
  std::vector<std::string> statements() const;

 private:
  enum class Command { none, cut, cut_after_commit, freeze, thaw, go_down, come_back };
  struct Pair;

  void run();
  void command(Command command);

  std::string server_host_;
  int server_port_ = 0;
  int port_ = 0;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd: a command is waiting, or the proxy is to stop
  std::atomic<int> commits_cut_{0};
  mutable std::mutex mutex_;
  std::condition_variable done_;
  Command pending_ = Command::none;
  bool stopping_ = false;
  std::vector<std::string> statements_;
  std::thread thread_;
};

}  // namespace test_support
