#include "support/test_influx.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "support/environment.h"

namespace test_support {
namespace {

// FAIL and GTEST_SKIP return from this function only, so the caller must still stop by itself;
// both need a function returning void.
void skip_or_fail(const std::string& why) {
  if (env("LEGCTL_TEST_REQUIRE_SERVICES") == "1") FAIL() << why;
  GTEST_SKIP() << why;
}

// A TCP socket listening on a free port of 127.0.0.1; returns its port.
int listen_on_free_port(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then writes the chosen port into the address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("could not listen on 127.0.0.1");
  }
  return ntohs(address.sin_port);
}

std::string local_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Claiming every byte lets the transfer go on; libcurl treats a smaller count as a write error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

std::string influx_url_or_skip() {
  std::string url = env("LEGCTL_TEST_INFLUX_URL");
  if (url.empty()) skip_or_fail("LEGCTL_TEST_INFLUX_URL is not set: no InfluxDB server to test on");
  return url;
}

void write_points(const std::string& influx_url, const std::string& database, const std::string& lines) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  std::string url = influx_url + "/write?db=" + database + "&rp=recent&precision=s";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, lines.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &discard);
  // Stays 0 when the transfer fails, so a transport error and any reply but 204 end in the same
  // throw.
  long status = 0;
  CURLcode code = curl_easy_perform(curl.get());
  if (code == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 204) {
    throw std::runtime_error("writing points into " + database + " failed (" + curl_easy_strerror(code) + ", HTTP " +
                             std::to_string(status) + ")");
  }
}

std::string closed_port_url() {
  int fd = -1;
  int port = listen_on_free_port(fd);
  close(fd);
  return local_url(port);
}

// The initializer of port_ also fills fd_, which is declared before it and has no initializer of
// its own.
SilentServer::SilentServer() : port_(listen_on_free_port(fd_)) {}
SilentServer::~SilentServer() { close(fd_); }
std::string SilentServer::url() const { return local_url(port_); }

// thread_ is declared last, so serve() starts once the mutex and the other members exist.
CannedServer::CannedServer(std::string response)
    : response_(std::move(response)), port_(listen_on_free_port(fd_)), thread_([this] { serve(); }) {}

CannedServer::~CannedServer() {
  shutdown(fd_, SHUT_RDWR);  // wakes the accept() below
  // Joined before the close, so serve() cannot call accept4 on a descriptor number that has been
  // closed.
  thread_.join();
  close(fd_);
}

std::string CannedServer::url() const { return local_url(port_); }

std::string CannedServer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

void CannedServer::serve() {
  for (;;) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // If the input ended before a blank line, find gives npos and the whole partial request is
      // kept.
      last_request_ = request.substr(0, request.find("\r\n\r\n"));
    }
    for (std::size_t sent = 0; sent < response_.size();) {
      ssize_t n = send(client, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(client);
  }
}

std::string http_response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace test_support
