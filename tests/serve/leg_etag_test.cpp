// GET /v1/legs/{id} behind an ETag: a client that holds the leg's answer
// is told 304 until something it shows changes, and that includes records
// other than the leg (its interface, which names it).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "serve/http_client.h"
#include "serve/serve_fixture.h"

namespace {

using serve_test::Answer;
using serve_test::report_batch;
using serve_test::request;
using serve_test::ServeTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The example's first Ethernet interface (leg 1's), renamed.
constexpr const char* kRenamedInterface = R"([{"model": "zkcore.ethernetinterface", "pk": 1, "fields": {
  "node": 1, "ifname": "wan0", "mac": "02:00:00:00:01:00", "mtu": 1500, "mode": "auto", "bridge": null}}])";

// All that comes back for a HEAD request, as sent.
std::string head_of(int port, const std::string& target, const std::string& token) {
  return serve_test::raw_exchange(
      port,
      "HEAD " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n",
      std::chrono::seconds(10));
}

TEST_F(ServeTest, ALegIsAnsweredBehindAnETagThatEveryChangeItShowsMovesOn) {
  auto server = start();
  const int port = server->port();
  auto conditional = [&](const std::string& tag) {
    return request(port, "GET", "/v1/legs/1", read_, {{"If-None-Match", tag}});
  };

  Answer first = request(port, "GET", "/v1/legs/1", read_);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string tag = first.header("etag");
  ASSERT_THAT(tag, StartsWith("W/\""));
  EXPECT_NE(request(port, "GET", "/v1/legs/2", read_).header("etag"), tag);

  Answer held = conditional(tag);
  EXPECT_EQ(held.status, 304);
  EXPECT_TRUE(held.body.empty());
  EXPECT_EQ(held.header("etag"), tag);
  EXPECT_EQ(conditional("\"other\", " + tag).status, 304);
  // HEAD carries GET's tag, and no body after the headers.
  std::string head = head_of(port, "/v1/legs/1", read_);
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(head, HasSubstr("ETag: " + tag + "\r\n"));
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  // A report on the leg: a new tag, and the old one is answered in full.
  ASSERT_EQ(request(port, "POST", "/v1/reports", bonder_, report_batch({{{"leg", 1}, {"state", "down"}}})).status, 200);
  Answer reported = conditional(tag);
  ASSERT_EQ(reported.status, 200);
  EXPECT_EQ(reported.json().at("bonder_status").at("state"), "down");
  const std::string after_report = reported.header("etag");
  EXPECT_NE(after_report, tag);
  EXPECT_EQ(conditional(after_report).status, 304);

  // A report on another leg leaves this one's answer, and its tag, alone.
  ASSERT_EQ(request(port, "POST", "/v1/reports", bonder_, report_batch({{{"leg", 2}, {"state", "down"}}})).status, 200);
  EXPECT_EQ(conditional(after_report).status, 304);

  // The interface's new name is in the leg's text: the tag moves on
  // although the leg itself was not written.
  const std::string renamed = (dir_.path() / "renamed.json").string();
  std::ofstream(renamed) << kRenamedInterface;
  auto loaded = legctl({"loaddata", renamed});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  Answer renamed_answer = conditional(after_report);
  ASSERT_EQ(renamed_answer.status, 200);
  EXPECT_THAT(renamed_answer.json().at("text").get<std::string>(), HasSubstr("wan0"));
  EXPECT_NE(renamed_answer.header("etag"), after_report);

  // An edit of the leg through the service.
  const std::string before_edit = renamed_answer.header("etag");
  ASSERT_EQ(request(port, "PATCH", "/v1/legs/1", write_, R"({"note": "moved"})").status, 200);
  EXPECT_EQ(conditional(before_edit).status, 200);
}

}  // namespace
