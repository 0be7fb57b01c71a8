// How legctl serve does the store's work: on a pool of connections, off the
// network threads, within each request's deadline, and with the reports of
// different requests coalesced into one commit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "serve/http_client.h"
#include "serve/serve_fixture.h"
#include "support/pg_proxy.h"

namespace {

using serve_test::Answer;
using serve_test::Json;
using serve_test::metric;
using serve_test::report_batch;
using serve_test::request;
using serve_test::ServeTest;
using ::testing::Each;

// `clients` threads each send `each` requests; the statuses of all.
std::vector<int> statuses_of_many(int port, const std::string& token, int clients, int each) {
  std::vector<std::future<std::vector<int>>> running;
  for (int c = 0; c < clients; ++c) {
    running.push_back(std::async(std::launch::async, [=] {
      std::vector<int> out;
      for (int i = 0; i < each; ++i) out.push_back(request(port, "GET", "/v1/legs/1", token).status);
      return out;
    }));
  }
  std::vector<int> all;
  for (auto& client : running) {
    for (int status : client.get()) all.push_back(status);
  }
  return all;
}

TEST_F(ServeTest, RequestsShareAFewPooledConnectionsThatOutliveAStoreRestart) {
  std::unique_ptr<test_support::PgProxy> proxy;
  if (on_postgres()) {
    proxy = std::make_unique<test_support::PgProxy>(url());
    store_url_ = proxy->url_for(url());
  }
  auto server = start({{"SERVE_STORE_CONNECTIONS", "3"}});
  const int port = server->port();
  EXPECT_THAT(statuses_of_many(port, read_, 8, 10), Each(200));
  std::string metrics = request(port, "GET", "/metrics").body;
  EXPECT_GE(metric(metrics, "legctl_serve_store_connections_opened_total"), 1);
  EXPECT_LE(metric(metrics, "legctl_serve_store_connections_opened_total"), 3);
  EXPECT_EQ(metric(metrics, "legctl_serve_store_connections_limit"), 3);
  EXPECT_EQ(metric(metrics, "legctl_serve_store_connections{state=\"in_use\"}"), 1);  // this scrape's
  if (!proxy) return;

  // The server ends every session (a restart): the idle connections are
  // found closed when taken, and replaced, so no request fails.
  proxy->cut();
  EXPECT_THAT(statuses_of_many(port, read_, 4, 5), Each(200));
  EXPECT_GT(metric(request(port, "GET", "/metrics").body, "legctl_serve_store_connections_opened_total"),
            metric(metrics, "legctl_serve_store_connections_opened_total"));
}

// PostgreSQL stopped (as by SIGSTOP): requests on the store wait no longer
// than their deadline and are answered 503 with Retry-After, /healthz is
// answered meanwhile, and the service is back once the store is.
TEST_F(ServeTest, AStalledStoreDelaysNeitherHealthzNorAnAnswerPastItsDeadline) {
  if (!on_postgres()) GTEST_SKIP() << "a stopped server is PostgreSQL's";
  test_support::PgProxy proxy(url());
  store_url_ = proxy.url_for(url());
  auto server = start({{"SERVE_REQUEST_DEADLINE_MS", "3000"}, {"SERVE_WORKERS", "2"}});
  const int port = server->port();
  ASSERT_EQ(request(port, "GET", "/v1/legs/1", read_).status, 200);

  proxy.freeze();
  std::vector<std::future<Answer>> stalled;
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(std::async(std::launch::async, [&] { return request(port, "GET", "/v1/legs/1", read_); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Answered while the requests on the store still wait.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(request(port, "GET", "/healthz").status, 200);
  for (auto& waiting : stalled) {
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered before /healthz";
  }
  for (auto& waiting : stalled) {
    Answer answer = waiting.get();
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_FALSE(answer.retry_after.empty());
  }

  proxy.thaw();
  EXPECT_EQ(request(port, "GET", "/v1/legs/1", read_).status, 200);
}

// The reports of requests that arrive together are stored in one commit,
// each answered after it; a batch that fails as a whole (its reporter is no
// node) is answered its error, and the others of its group are stored all
// the same.
TEST_F(ServeTest, ReportsOfDifferentRequestsShareACommitAndAFailedOneFailsNoOther) {
  // A wide window, so that requests sent at once surely meet in it.
  auto server = start({{"SERVE_COMMIT_WINDOW_US", "300000"}});
  const int port = server->port();
  auto post_together = [&](std::vector<std::pair<std::string, std::string>> posts) {
    std::vector<std::future<Answer>> running;
    for (const auto& post : posts) {
      running.push_back(std::async(
          std::launch::async, [&port, post] { return request(port, "POST", "/v1/reports", post.first, post.second); }));
    }
    std::vector<Answer> answers;
    for (auto& answer : running) answers.push_back(answer.get());
    return answers;
  };
  auto report = [](int leg, const char* state) { return report_batch({{{"leg", leg}, {"state", state}}}); };

  std::vector<Answer> answers = post_together({{bonder_, report(1, "up")},
                                               {bonder_, report(2, "up")},
                                               {aggregator_, report(1, "up")},
                                               {aggregator_, report(3, "up")},
                                               {bonder_, report(3, "up")}});
  for (const Answer& answer : answers) {
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json().at("stored"), 1) << answer.body;
  }
  std::string metrics = request(port, "GET", "/metrics").body;
  double commits = metric(metrics, "legctl_serve_report_commits_total");
  EXPECT_EQ(metric(metrics, "legctl_serve_report_commit_batches_total"), 5);
  EXPECT_GE(commits, 1);
  EXPECT_LT(commits, 5);
  for (int leg : {1, 2, 3}) {
    EXPECT_EQ(request(port, "GET", "/v1/legs/" + std::to_string(leg), read_).json().at("bonder_status").at("state"),
              "up");
  }

  // A write token reporting as a node that does not exist fails its batch
  // as a whole; its group is stored again batch by batch.
  answers = post_together({{bonder_, report(1, "down")},
                           {write_, report_batch({{{"leg", 2}, {"state", "down"}}}, 999)},
                           {aggregator_, report(1, "down")},
                           {bonder_, report(2, "down")}});
  EXPECT_EQ(answers[1].status, 404) << answers[1].body;
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(answers[i].status, 200) << answers[i].body;
  EXPECT_GE(metric(request(port, "GET", "/metrics").body, "legctl_serve_report_batches_retried_total"), 4);
  Json leg1 = request(port, "GET", "/v1/legs/1", read_).json();
  EXPECT_EQ(leg1.at("bonder_status").at("state"), "down");
  EXPECT_EQ(leg1.at("aggregator_status").at("state"), "down");
  EXPECT_EQ(request(port, "GET", "/v1/legs/2", read_).json().at("bonder_status").at("state"), "down");
}

}  // namespace

namespace {

// A request waiting for its coalesced commit holds no store connection: a
// pool of one still serves the committing thread.
TEST_F(ServeTest, CoalescedReportsNeedNoMoreConnectionsThanAPoolOfOne) {
  auto server = start({{"SERVE_STORE_CONNECTIONS", "1"}, {"SERVE_REQUEST_DEADLINE_MS", "3000"}});
  std::vector<std::future<Answer>> running;
  for (int leg : {1, 2, 3}) {
    running.push_back(std::async(std::launch::async, [&, leg] {
      return request(server->port(), "POST", "/v1/reports", bonder_, report_batch({{{"leg", leg}, {"state", "up"}}}));
    }));
  }
  for (auto& answer : running) {
    Answer stored = answer.get();
    EXPECT_EQ(stored.status, 200) << stored.body << server->log();
  }
}

}  // namespace
