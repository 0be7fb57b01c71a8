#include "support/pg_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {
namespace {

// The protocol's untyped packets before the startup packet asks for TLS or
// GSSAPI encryption; the server answers each with one byte.
constexpr std::uint32_t kSslRequest = 80877103, kGssEncRequest = 80877104;

// Needs at least four bytes. The cast through unsigned char keeps a byte such as 0xD2 from being
// sign-extended over the higher bits: 04 D2 16 2F gives 80877103, which is kSslRequest.
std::uint32_t big_endian(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;  // the peer is gone; its side shows that on the next read
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Forwarded as it comes, as the client and the server send it (libpq sets
// TCP_NODELAY too): Nagle's algorithm would hold small messages back.
int without_delay(int socket_fd) {
  int on = 1;
  setsockopt(socket_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket_fd;
}

// Returns -1 on failure, with the socket already closed. The host must be a numeric IPv4 address,
// as no name is looked up.
int connect_to(const std::string& host, int port) {
  int socket_fd = without_delay(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket_fd);
    return -1;
  }
  return socket_fd;
}

// The SQL text of a simple query ('Q': the text) or of a statement being
// prepared ('P': its name, then the text), each text ending with a NUL.
std::optional<std::string_view> statement_of(std::string_view message) {
  std::string_view body = message.substr(5);
  if (message[0] == 'P') {
    body.remove_prefix(std::min(body.size(), body.find('\0') + 1));
  } else if (message[0] != 'Q') {
    return std::nullopt;
  }
  return body.substr(0, body.find('\0'));
}

}  // namespace

// One client's connection and the proxy's own to the server.
struct PgProxy::Pair {
  int client = -1;
  int server = -1;
  bool started = false;  // the startup packet went through: typed messages follow
  std::string unsent;    // the start of a client message not yet whole

  // Destroying a pair is how the proxy closes a connection. A side that was never opened is still
  // -1, for which close() merely fails.
  ~Pair() {
    close(client);
    close(server);
  }

  // The length of the client's first whole message in `unsent`, or 0 while
  // it is not all there.
  std::size_t whole_message() const {
    // The length field counts itself but not the type byte. A typed "COMMIT" query has 4 + 7 in
    // that field, with the terminating zero, so the whole message is 12 bytes and the field starts
    // at offset 1.
    std::size_t header = started ? 5 : 4;
    if (unsent.size() < header) return 0;
    std::size_t length = big_endian(std::string_view(unsent).substr(header - 4)) + (started ? 1 : 0);
    return unsent.size() >= length ? length : 0;
  }

  // Forwards the client's whole messages at once, adding the SQL text of
  // each statement among them to `statements`; returns true right after a
  // COMMIT, when `stop_after_commit`.
  bool forward_client_messages(bool stop_after_commit, std::vector<std::string>& statements) {
    std::string out;
    bool commit = false;
    while (std::size_t length = whole_message()) {
      std::string_view message = std::string_view(unsent).substr(0, length);
      out += message;
      if (!started) {
        std::uint32_t code = big_endian(message.substr(4));
        started = code != kSslRequest && code != kGssEncRequest;
      } else {
        if (std::optional<std::string_view> sql = statement_of(message)) statements.emplace_back(*sql);
        commit = stop_after_commit && message[0] == 'Q' && message.substr(5).starts_with("COMMIT");
      }
      unsent.erase(0, length);
      if (commit) break;
    }
    send_all(server, out);
    return commit;
  }
};

PgProxy::PgProxy(const std::string& server_url) {
  static const std::regex authority(R"(^[a-z]+://(?:[^@/]*@)?([0-9.]+):([0-9]+)(?:/|$))");
  std::smatch match;
  if (!std::regex_search(server_url, match, authority)) {
    throw std::invalid_argument("the proxy needs a server URL with a numeric host and a port: " + server_url);
  }
  server_host_ = match[1];
  server_port_ = std::stoi(match[2]);

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `address` is still zero, so the kernel picks a free one and getsockname() reads it
  // back.
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The destructor does not run when the constructor throws, so the listener is closed here.
    close(listener_);
    throw std::runtime_error("the proxy cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  wake_ = eventfd(0, EFD_CLOEXEC);
  // Started last, since run() uses the listener and the eventfd at once.
  thread_ = std::thread([this] { run(); });
}

PgProxy::~PgProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  std::uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  // The descriptors may be closed only after the join, as the loop polls them until it returns.
  // Remaining pairs are local to run() and close with it.
  thread_.join();
  close(listener_);
  close(wake_);
}

std::string PgProxy::url_for(const std::string& url) const {
  static const std::regex authority(R"(^([a-z]+://(?:[^@/]*@)?)[0-9.]+:[0-9]+)");
  std::smatch match;
  if (!std::regex_search(url, match, authority)) throw std::invalid_argument("no host and port in " + url);
  return match[1].str() + "127.0.0.1:" + std::to_string(port_) + match.suffix().str();
}

std::vector<std::string> PgProxy::statements() const {
  std::lock_guard lock(mutex_);
  return statements_;
}

void PgProxy::cut() { command(Command::cut); }
void PgProxy::cut_after_next_commit() { command(Command::cut_after_commit); }
void PgProxy::freeze() { command(Command::freeze); }
void PgProxy::thaw() { command(Command::thaw); }
void PgProxy::go_down() { command(Command::go_down); }
void PgProxy::come_back() { command(Command::come_back); }

void PgProxy::command(Command command) {
  std::unique_lock lock(mutex_);
  pending_ = command;
  std::uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  // Waiting releases the mutex, which run() needs to take the command. It resets `pending_` only
  // after acting, so cut() returns with the sockets already closed.
  done_.wait(lock, [&] { return pending_ == Command::none; });
}

void PgProxy::run() {
  std::vector<std::unique_ptr<Pair>> pairs;
  bool frozen = false, cut_after_commit = false, down = false;
  for (;;) {
    std::vector<pollfd> watched = {{.fd = wake_, .events = POLLIN, .revents = 0}};
    if (!frozen) {
      watched.push_back({.fd = listener_, .events = POLLIN, .revents = 0});
      for (const auto& pair : pairs) {
        watched.push_back({.fd = pair->client, .events = POLLIN, .revents = 0});
        watched.push_back({.fd = pair->server, .events = POLLIN, .revents = 0});
      }
    }
    if (poll(watched.data(), watched.size(), -1) < 0) continue;

    if (watched[0].revents) {
      std::uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (pending_ == Command::cut) pairs.clear();
      if (pending_ == Command::cut_after_commit) cut_after_commit = true;
      if (pending_ == Command::freeze) frozen = true;
      if (pending_ == Command::thaw) frozen = false;
      if (pending_ == Command::go_down) {
        pairs.clear();
        down = true;
      }
      if (pending_ == Command::come_back) down = false;
      pending_ = Command::none;
      done_.notify_all();
      continue;  // the sockets watched may be closed now
    }
    if (watched.size() == 1) continue;

    std::vector<Pair*> ended;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      Pair& pair = *pairs[i];
      char buffer[16384];
      if (watched[2 + 2 * i].revents) {
        ssize_t got = recv(pair.client, buffer, sizeof buffer, 0);
        if (got <= 0) {
          ended.push_back(&pair);
          continue;
        }
        pair.unsent.append(buffer, static_cast<std::size_t>(got));
        std::vector<std::string> sent;
        bool committed = pair.forward_client_messages(cut_after_commit, sent);
        {
          std::lock_guard lock(mutex_);
          statements_.insert(statements_.end(), sent.begin(), sent.end());
        }
        if (committed) {
          cut_after_commit = false;
          ++commits_cut_;
          ended.push_back(&pair);
          continue;
        }
      }
      if (watched[3 + 2 * i].revents) {
        ssize_t got = recv(pair.server, buffer, sizeof buffer, 0);
        if (got <= 0) {
          ended.push_back(&pair);
          continue;
        }
        send_all(pair.client, std::string_view(buffer, static_cast<std::size_t>(got)));
      }
    }
    std::erase_if(pairs,
                  [&](const auto& pair) { return std::find(ended.begin(), ended.end(), pair.get()) != ended.end(); });

    if (watched[1].revents) {
      auto pair = std::make_unique<Pair>();
      pair->client = without_delay(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
      if (down) continue;  // the pair closes the client's socket as it goes
      pair->server = connect_to(server_host_, server_port_);
      if (pair->client >= 0 && pair->server >= 0) pairs.push_back(std::move(pair));
    }
  }
}

}  // namespace test_support
