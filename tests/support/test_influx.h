#pragma once
// Time-series servers for tests: the InfluxDB server the test script started
// (LEGCTL_TEST_INFLUX_URL, with the databases "event" and "bonding", each with
// the retention policy "recent"), and small stand-ins on 127.0.0.1 for the
// ways a server can fail: nothing listening, a server that never answers,
// and one that answers with a fixed response.

#include <mutex>
#include <string>
#include <thread>

namespace test_support {

// The test InfluxDB server's URL. When none was started, the current test is
// skipped (failed with LEGCTL_TEST_REQUIRE_SERVICES=1) and "" is returned;
// call it from SetUp or a test body and return when it is empty.
std::string influx_url_or_skip();

// Writes `lines` (line protocol, times in seconds) into `database` under the
// retention policy "recent". Throws std::runtime_error unless the server
// accepts every point.
void write_points(const std::string& influx_url, const std::string& database, const std::string& lines);

// A URL on 127.0.0.1 where nothing listens (connections are refused).
std::string closed_port_url();

// Listens on a free port of 127.0.0.1: connections are completed (by the
// kernel), and nothing is ever read from them or answered.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url() const;

 private:
  int fd_;
  int port_;
};

// Answers every HTTP request on a free port of 127.0.0.1 with `response`
// (the raw bytes: status line, headers and body), from a thread of its own.
class CannedServer {
 public:
  explicit CannedServer(std::string response);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;
  std::string url() const;
  // The head of the last request read (request line and headers).
  std::string last_request() const;

 private:
  void serve();

  std::string response_;
  int fd_;
  int port_;
  mutable std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

// An HTTP response with `status` ("200 OK") and a JSON `body`.
std::string http_response(const std::string& status, const std::string& body);

}  // namespace test_support
