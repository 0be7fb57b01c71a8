#pragma once
// A small HTTP/1.1 client for the service's end-to-end tests: one request
// per connection (Boost.Beast's synchronous client), and raw bytes for the
// requests a proper client would not send.

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace serve_test {

struct Answer {
  int status = 0;  // 0: no answer (the connection failed or was closed)
  std::string body;
  std::string connection;        // the Connection header
  std::string retry_after = {};  // the Retry-After header
  // Every header, by its name in lower case.
  std::map<std::string, std::string> headers = {};
  std::string header(const std::string& lower_case_name) const {
    auto found = headers.find(lower_case_name);
    return found == headers.end() ? "" : found->second;
  }
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

// Sends one request to 127.0.0.1:`port`, with a bearer token unless
// `token` is empty, and reads the answer.
Answer request(int port, const std::string& method, const std::string& target, const std::string& token = "",
               const std::string& body = "");

// The same with headers of the caller's (If-None-Match, Accept-Encoding).
Answer request(int port, const std::string& method, const std::string& target, const std::string& token,
               const std::vector<std::pair<std::string, std::string>>& headers);

// The same GET over TLS, trusting only the certificate in `ca_file`; with
// `ciphers`, offering only those TLS 1.2 suites (OpenSSL's names).
Answer tls_get(int port, const std::string& target, const std::string& token, const std::string& ca_file,
               const std::string& ciphers = "");

// Sends `bytes` as they are, from the address `source`, and returns the
// status of the answer read within `limit`, 0 for none.
int raw_status(int port, const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(10),
               const std::string& source = "127.0.0.1");

// Sends `bytes` as they are and returns all that comes back until the
// server closes the connection or `limit` passes.
std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds limit);

// Sends `head`, then one byte of its body every `interval`, and returns the
// status of the answer that arrives within `limit` meanwhile, 0 for none.
int trickled_status(int port, const std::string& head, std::chrono::milliseconds interval,
                    std::chrono::milliseconds limit);

// A kept-alive connection: requests one after the other on it.
class KeptAlive {
 public:
  explicit KeptAlive(int port);
  ~KeptAlive();
  Answer get(const std::string& target);
  // Whether the server has closed the connection (waits up to `limit`).
  bool closed_by_server(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request sent in two parts, to be in flight between them.
class SplitRequest {
 public:
  // Connects and sends `first`; connected() tells whether it could.
  SplitRequest(int port, const std::string& first);
  ~SplitRequest();
  bool connected() const;
  // Sends `rest` and returns the answer's status and Connection header.
  Answer finish(const std::string& rest);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace serve_test
