// What legctl serve keeps of HTTP and of its process that a client or the
// machine could otherwise break: HEAD without a body, metric labels from
// closed sets, a write past the file-size limit, TLS with forward secrecy,
// the number of workers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "serve/http_client.h"
#include "serve/serve_fixture.h"

namespace {

using serve_test::metric;
using serve_test::raw_status;
using serve_test::request;
using serve_test::ServeTest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(ServeTest, HeadIsAnsweredWithTheHeadersOfGetAndNoBody) {
  auto server = start();
  // Two requests on one connection: the second answer must follow the
  // first's headers at once.
  std::string answers = serve_test::raw_exchange(server->port(),
                                                 "HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
                                                 "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                                 std::chrono::seconds(10));
  std::size_t end_of_head = answers.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos) << answers;
  std::string head = answers.substr(0, end_of_head);
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(head, HasSubstr("Content-Length: 15"));
  EXPECT_THAT(answers.substr(end_of_head + 4), StartsWith("HTTP/1.1 200")) << answers;
  EXPECT_THAT(answers, HasSubstr("{\"status\":\"ok\"}"));
}

TEST_F(ServeTest, MetricLabelsComeFromTheRoutesAndAFixedSetOfMethods) {
  auto server = start();
  const int port = server->port();
  EXPECT_EQ(raw_status(port, "BREW /v1/legs HTTP/1.1\r\nHost: x\r\n\r\n"), 405);
  EXPECT_EQ(raw_status(port, "FROB /made/up/path HTTP/1.1\r\nHost: x\r\n\r\n"), 404);
  std::string metrics = request(port, "GET", "/metrics").body;
  EXPECT_THAT(metrics, HasSubstr("legctl_serve_requests_total{route=\"/v1/legs\",method=\"other\",status=\"405\"} 1"));
  EXPECT_THAT(metrics, HasSubstr("legctl_serve_requests_total{route=\"-\",method=\"other\",status=\"404\"} 1"));
  EXPECT_THAT(metrics, Not(HasSubstr("BREW")));
  EXPECT_THAT(metrics, Not(HasSubstr("made/up")));
}

// Under a file-size limit the access log is already at, each line's write
// fails (SIGXFSZ, then EFBIG): the service goes on, counts the lines
// dropped and warns once.
TEST_F(ServeTest, AccessLogLinesPastTheFileSizeLimitAreDroppedCountedAndWarned) {
  constexpr std::uintmax_t kLimit = 8 << 20;
  const std::filesystem::path log = dir_.path() / "access-full.log";
  std::ofstream(log).close();
  std::filesystem::resize_file(log, kLimit);
  auto server = start({{"SERVE_ACCESS_LOG", log.string()}}, {"--fsize=" + std::to_string(kLimit)});
  const int port = server->port();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(request(port, "GET", "/healthz").status, 200);
  EXPECT_EQ(metric(request(port, "GET", "/metrics").body, "legctl_serve_access_log_dropped_total"), 3);
  EXPECT_EQ(std::filesystem::file_size(log), kLimit);
  std::string warnings = server->log();
  std::size_t first = warnings.find("cannot write the access log");
  ASSERT_NE(first, std::string::npos) << warnings;
  EXPECT_THAT(warnings, HasSubstr("File too large"));
  EXPECT_EQ(warnings.find("cannot write the access log", first + 1), std::string::npos) << warnings;
}

TEST_F(ServeTest, TlsTakesOnlyForwardSecretSuitesAndWarnsOfAKeyOthersMayRead) {
  const std::string cert = (dir_.path() / "cert.pem").string(), key = (dir_.path() / "key.pem").string();
  std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  auto server = start({{"SERVE_TLS_CERT", cert}, {"SERVE_TLS_KEY", key}});
  const int port = server->port();
  EXPECT_EQ(serve_test::tls_get(port, "/healthz", "", cert, "ECDHE-RSA-AES128-GCM-SHA256").status, 200);
  // Suites of a static RSA key exchange: no forward secrecy.
  for (const char* suite : {"AES128-GCM-SHA256", "AES256-GCM-SHA384", "AES128-SHA256"}) {
    EXPECT_EQ(serve_test::tls_get(port, "/healthz", "", cert, suite).status, 0) << suite;
  }
  EXPECT_THAT(server->log(), HasSubstr("permissions 0644 for the TLS key " + key + " are too open"));
}

TEST_F(ServeTest, TheDefaultWorkersAreTwiceTheProcessorsItMayRunOn) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  int expected = std::min(2 * CPU_COUNT(&cpus), 64);
  auto server = start({{"LOG_LEVEL", "info"}});
  EXPECT_THAT(server->log(), HasSubstr("with " + std::to_string(expected) + " workers and " +
                                       std::to_string(expected + 4) + " store connections"));
}

}  // namespace
