// What a hostile or careless client cannot take from legctl serve: its
// connection slots (a cap per peer address, idle kept-alive connections
// closed first), its time (a minimum body rate), its file descriptors
// (accepting paused, not spinning, when they run out).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serve/http_client.h"
#include "serve/serve_fixture.h"

namespace {

using serve_test::KeptAlive;
using serve_test::raw_status;
using serve_test::request;
using serve_test::ServeTest;
using ::testing::HasSubstr;

constexpr const char* kHealthz = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(ServeTest, OnePeerHoldsOnlyItsShareOfTheConnectionSlots) {
  auto server = start({{"SERVE_MAX_CONNECTIONS_PER_PEER", "3"}});
  const int port = server->port();
  // Three connections of 127.0.0.1 that sent part of a request.
  std::vector<std::unique_ptr<serve_test::SplitRequest>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<serve_test::SplitRequest>(port, "GET /healthz HTTP/1.1\r\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(raw_status(port, kHealthz), 503);
  EXPECT_EQ(raw_status(port, kHealthz, std::chrono::seconds(10), "127.0.0.2"), 200) << "another peer is refused";
  EXPECT_EQ(held.front()->finish("Host: x\r\n\r\n").status, 200);
  held.front().reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(raw_status(port, kHealthz), 200);
}

TEST_F(ServeTest, IdleKeptAliveConnectionsMakeRoomForANewcomer) {
  auto server = start({{"SERVE_MAX_CONNECTIONS", "4"}});
  const int port = server->port();
  std::vector<std::unique_ptr<KeptAlive>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<KeptAlive>(port));
    ASSERT_EQ(idle.back()->get("/healthz").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // each idle from a moment of its own
  }
  // Every slot is held by an idle connection: the one idle longest goes,
  // and only it.
  EXPECT_EQ(raw_status(port, kHealthz), 200);
  EXPECT_TRUE(idle.front()->closed_by_server(std::chrono::seconds(5)));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_EQ(idle[i]->get("/healthz").status, 200) << i;
}

TEST_F(ServeTest, ABodyThatTricklesInIsRefusedLongBeforeTheRequestTimeout) {
  auto server = start({{"SERVE_MIN_BODY_RATE", "100"}, {"SERVE_REQUEST_TIMEOUT_MS", "60000"}});
  std::string head =
      "POST /v1/reports HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bonder_ + "\r\nContent-Length: 1000\r\n\r\n";
  // A byte each 100 ms is 10 bytes a second: the body falls behind 100 a
  // second after its first second.
  EXPECT_EQ(serve_test::trickled_status(server->port(), head, std::chrono::milliseconds(100), std::chrono::seconds(8)),
            408);
  EXPECT_EQ(request(server->port(), "GET", "/healthz").status, 200);
}

// With 64 descriptors, connections run them out: accepting pauses, says so
// once, and resumes when they are closed.
TEST_F(ServeTest, OutOfFileDescriptorsAcceptingPausesWithOneWarning) {
#ifdef LEGCTL_SANITIZED
  GTEST_SKIP() << "the sanitizers' own checks need descriptors (see tests/CMakeLists.txt)";
#endif
  auto server =
      start({{"SERVE_MAX_CONNECTIONS", "256"}, {"SERVE_MAX_CONNECTIONS_PER_PEER", "256"}}, {"--nofile=64:64"});
  const int port = server->port();
  ASSERT_NE(port, 0);
  EXPECT_THAT(server->log(), HasSubstr("the limit on open files is 64"));
  std::vector<std::unique_ptr<serve_test::SplitRequest>> held;
  for (int i = 0; i < 80; ++i) held.push_back(std::make_unique<serve_test::SplitRequest>(port, "GET /"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  held.clear();
  // Accepting resumes once the server has seen them closed.
  int status = 0;
  for (int attempt = 0; attempt < 30 && status != 200; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = raw_status(port, kHealthz, std::chrono::seconds(2));
  }
  EXPECT_EQ(status, 200) << server->log();
  std::string log = server->log();
  std::size_t first = log.find("cannot accept connections");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("cannot accept connections", first + 1), std::string::npos) << log;
}

}  // namespace
