// legctl serve run as an operator runs it: the real binary on a free port of
// the test store, driven over sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/legctl_runner.h"
#include "serve/http_client.h"
#include "serve/serve_fixture.h"
#include "support/pg_proxy.h"
#include "support/port_release_fault.h"
#include "support/report_columns.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/worker_process.h"

namespace {

using Json = nlohmann::ordered_json;
using serve_test::Answer;
using serve_test::raw_status;
using serve_test::report_batch;
using serve_test::request;
using serve_test::ServeTest;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Leg 1 is followed from the first report of each end to what the reads, the metrics and the
// access log say of it. The steps build on each other: the last counts hold for exactly the
// requests sent before them, so a report added in between changes them.
TEST_F(ServeTest, NodesReportTheirLegsAndTheServiceAnswersTheirState) {
  auto server = start();
  const int port = server->port();

  // Each entry of a batch is judged by itself. The request answers 200 although three of its four
  // reports are refused: leg 2's loss of 3 is above the maximum of 1, leg 3 names an unknown
  // field, and leg 99 does not exist. Results stand in the order of the entries, which is how the
  // checks below find them by index.
  Answer bonder = request(port, "POST", "/v1/reports", bonder_,
                          report_batch({{{"leg", 1},
                                         {"state", "up"},
                                         {"state_updated", "2026-12-24T10:00:00Z"},
                                         {"in_bond", true},
                                         {"in_bond_updated", "2026-12-24T10:00:00Z"}},
                                        {{"leg", 2}, {"detected_packet_loss", 3}},
                                        {{"leg", 3}, {"no_such_field", 1}},
                                        {{"leg", 99}, {"state", "up"}}}));
  ASSERT_EQ(bonder.status, 200) << bonder.body;
  Json results = bonder.json();
  // The batch named no reporter, so the 1 here comes from the token, which was created for node 1.
  EXPECT_EQ(results.at("reporter"), 1);
  EXPECT_EQ(results.at("stored"), 1);
  EXPECT_EQ(results.at("refused"), 3);
  EXPECT_EQ(results.at("reports").at(0).at("stored"), true);
  EXPECT_EQ(results.at("reports").at(1).at("error").at("error"), "validation");
  EXPECT_EQ(results.at("reports").at(1).at("error").at("fields").at("detected_packet_loss").at(0),
            "Ensure this value is less than or equal to 1.");
  EXPECT_EQ(results.at("reports").at(2).at("error").at("error"), "usage");
  EXPECT_EQ(results.at("reports").at(3).at("error").at("error"), "not_found");

  // This batch names its reporter, 2, which is the token's own node and therefore allowed. The
  // next one leaves it out and must reach the same stored report.
  Answer aggregator = request(port, "POST", "/v1/reports", aggregator_,
                              report_batch({{{"leg", 1},
                                             {"state", "up"},
                                             {"state_updated", "2026-12-24T10:00:01Z"},
                                             {"in_bond", true},
                                             {"in_bond_updated", "2026-12-24T10:00:01Z"}}},
                                           2));
  ASSERT_EQ(aggregator.status, 200) << aggregator.body;
  // A second batch changes the stored report rather than adding one.
  Answer again = request(port, "POST", "/v1/reports", aggregator_,
                         report_batch({{{"leg", 1}, {"state", "up"}, {"state_updated", "2026-12-24T10:00:02Z"}}}));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json().at("reports").at(0).at("id"), aggregator.json().at("reports").at(0).at("id"));

  Json leg = request(port, "GET", "/v1/legs/1", read_).json();
  EXPECT_EQ(leg.at("overall_state"), "up");
  EXPECT_EQ(leg.at("in_bond"), true);
  EXPECT_EQ(leg.at("bonder_status").at("reporter"), 1);
  // The aggregator sent 10:00:01 and then 10:00:02. The later time is the one shown, written in
  // UTC with six decimals.
  EXPECT_EQ(leg.at("aggregator_status").at("last_reported"), "2026-12-24T10:00:02.000000Z");
  Json up = request(port, "GET", "/v1/legs?state=up", read_).json().at("legs");
  // Leg 1 alone is up: the bonder's entries for legs 2 and 3 were refused and left no state
  // behind.
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up.at(0).at("id"), 1);
  EXPECT_EQ(request(port, "GET", "/v1/legs?bond=1", read_).json().at("legs").size(), 3u);
  EXPECT_EQ(request(port, "GET", "/v1/legs/1/explanation", read_).json().at("overall_state").at("state"), "up");

  // A node speaks only for itself, and only about the legs of its bonds.
  EXPECT_EQ(request(port, "POST", "/v1/reports", bonder_, report_batch({{{"leg", 1}}}, 2)).status, 403);
  // The reporter may also stand in a single report, and a foreign one there refuses the whole
  // request with 403, as it does at the level of the batch. The lone node below speaks for itself
  // but about a leg it does not serve, so its request gets 200 and the refusal stands in that
  // report's result.
  EXPECT_EQ(request(port, "POST", "/v1/reports", bonder_, report_batch({{{"leg", 1}, {"reporter", 2}}})).status, 403);
  Answer lone = request(port, "POST", "/v1/reports", lone_, report_batch({{{"leg", 1}, {"state", "down"}}}));
  ASSERT_EQ(lone.status, 200) << lone.body;
  EXPECT_EQ(lone.json().at("reports").at(0).at("error").at("error"), "forbidden");
  // Still up: the lone node's "down" was not stored.
  EXPECT_EQ(request(port, "GET", "/v1/legs/1", read_).json().at("overall_state"), "up");

  Answer metrics = request(port, "GET", "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_THAT(metrics.body, HasSubstr("zkcore_leg_state{leg=\"1\",bond=\"1\",type=\"interfaceleg\",state=\"up\"} 1"));
  EXPECT_THAT(metrics.body,
              HasSubstr("legctl_serve_requests_total{route=\"/v1/reports\",method=\"POST\",status=\"200\"}"));
  // Six batches were posted and four are counted: the bonder's, the aggregator's two and the lone
  // node's, all answered 200. The two refused with 403 do not reach the histogram.
  EXPECT_THAT(metrics.body, HasSubstr("legctl_serve_report_batch_size_count 4"));
  EXPECT_EQ(request(port, "GET", "/healthz").status, 200);
  EXPECT_EQ(request(port, "GET", "/readyz").status, 200);

  // The access log names the token by its public id, never by its secret.
  std::string log = server->access_log();
  EXPECT_THAT(log, HasSubstr("POST /v1/reports 200 "));
  // A token reads "lgt_", twelve characters of public id, "_", then the secret. So the id is
  // substr(4, 12) and the secret starts at 17.
  EXPECT_THAT(log, HasSubstr(bonder_.substr(4, 12)));
  EXPECT_THAT(log, Not(HasSubstr(bonder_.substr(17))));
}

// Unpacks one whole gzip stream in memory. The loop runs while inflate reports Z_OK. A complete
// stream ends it with Z_STREAM_END; a truncated or damaged one ends it with an error code, which
// fails the expectation after the loop instead of looping on.
std::string gunzipped(const std::string& compressed) {
  z_stream stream{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer, so a
  // body in zlib's own format would be refused.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  // zlib declares its input pointer without const but does not write through it, hence the cast.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    char buffer[65536];
    // The output buffer is offered anew at each turn, while next_in and avail_in carry on where
    // inflate stopped.
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    // avail_out is what inflate left unused. With 1000 bytes written it is 64536, and 65536 -
    // 64536 gives the 1000 to append.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  EXPECT_EQ(result, Z_STREAM_END) << "not a whole gzip stream";
  return out;
}

// The list and the change feed as a page polls them: pages by cursor, 400
// for a bad parameter, 304 while nothing changed, a change feed moved by a
// report and by an edit but not by reads, gzip when asked, and /metrics
// sent as chunks with the per-state totals.
TEST_F(ServeTest, TheLegListIsPagedConditionalAndFollowsTheChangeFeed) {
  auto server = start();
  const int port = server->port();
  // A misspelt state must be refused with the list of valid ones, not answered with an empty list
  // that reads as "no such legs".
  Answer refused = request(port, "GET", "/v1/legs?state=dwn", read_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.json().at("message").get<std::string>(),
              HasSubstr("\"dwn\" is not a state; the states are down, flapping, warn, not monitored, testing, up"));
  EXPECT_EQ(request(port, "GET", "/v1/legs?limit=1001", read_).status, 400);
  EXPECT_EQ(request(port, "GET", "/v1/changes?since=-1", read_).status, 400);

  // Three legs at two a page: the first page holds legs 1 and 2 and a cursor, the second holds leg
  // 3 and a null cursor, which ends the paging. The cursor goes into the next request as it came.
  Answer first = request(port, "GET", "/v1/legs?limit=2&sort=id", read_);
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(first.json().at("legs").size(), 2u);
  Answer second =
      request(port, "GET", "/v1/legs?limit=2&sort=id&after=" + first.json().at("next").get<std::string>(), read_);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json().at("legs").at(0).at("id"), 3);
  EXPECT_TRUE(second.json().at("next").is_null());

  // The list carries the change number it was read at. The feed is asked from that number, so that
  // nothing between the list and the first poll is missed.
  const std::int64_t change = first.json().at("change").get<std::int64_t>();
  const std::string since = "/v1/changes?since=" + std::to_string(change);
  Answer quiet = request(port, "GET", since, read_);
  ASSERT_EQ(quiet.status, 200) << quiet.body;
  EXPECT_EQ(quiet.json(), (Json{{"change", change}, {"legs", Json::array()}, {"more", false}}));
  // A poll that finds nothing stays tiny: written compactly, the document is 34 characters and the
  // digits of the number.
  EXPECT_LT(quiet.body.size(), 64u);
  // Each target is read twice with nothing changed in between, the second time with the tag of the
  // first answer, and must come back as 304 with no body.
  for (const std::string& target : {std::string("/v1/legs?limit=2&sort=id"), since, std::string("/v1/legs/summary")}) {
    SCOPED_TRACE(target);
    Answer tagged = request(port, "GET", target, read_);
    ASSERT_FALSE(tagged.header("etag").empty());
    Answer again = request(port, "GET", target, read_, {{"If-None-Match", tagged.header("etag")}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
  }
  // This answer's tag is kept until after the report below, which must make it out of date. The
  // read of a single leg that follows is there to show that reading does not move the feed.
  Answer list = request(port, "GET", "/v1/legs", read_);
  (void)request(port, "GET", "/v1/legs/1", read_);
  EXPECT_EQ(request(port, "GET", since, read_).json().at("legs"), Json::array());

  ASSERT_EQ(request(port, "POST", "/v1/reports", bonder_, report_batch({{{"leg", 2}, {"state", "down"}}})).status, 200);
  Json reported = request(port, "GET", since, read_).json();
  // The feed gives ids, not legs. Leg 2 is there because its state went to down.
  EXPECT_EQ(reported.at("legs"), Json::array({2}));
  EXPECT_GT(reported.at("change").get<std::int64_t>(), change);
  // The tag from before the report no longer matches, so the full list comes back instead of a
  // 304.
  Answer after_report = request(port, "GET", "/v1/legs", read_, {{"If-None-Match", list.header("etag")}});
  ASSERT_EQ(after_report.status, 200);
  EXPECT_EQ(after_report.json().at("legs").at(0).at("id"), 2);  // down comes first
  // A leg carries the number of its own last change. Leg 2's was the newest, so it equals the
  // number the feed has reached.
  EXPECT_EQ(after_report.json().at("legs").at(0).at("change"), reported.at("change"));
  Json summary = request(port, "GET", "/v1/legs/summary?bond=1", read_).json();
  EXPECT_EQ(summary.at("counts").at("down"), 1);
  // One leg down is enough here for the bond to show as down, though its other two legs are not
  // monitored.
  EXPECT_EQ(summary.at("bonds").at(0).at("state"), "down");

  ASSERT_EQ(request(port, "PATCH", "/v1/legs/3", write_, R"({"note": "moved"})").status, 200);
  // Asked from the number after the report, the feed names leg 3 alone. Leg 2's change lies at
  // that number and is not repeated, so `since` excludes the number it is given.
  Json edited = request(port, "GET", "/v1/changes?since=" + reported.at("change").dump(), read_).json();
  EXPECT_EQ(edited.at("legs"), Json::array({3}));
  // The search ignores case: "MOVED" finds the note "moved".
  EXPECT_EQ(request(port, "GET", "/v1/legs?q=MOVED", read_).json().at("legs").at(0).at("id"), 3);

  Answer compressed = request(port, "GET", "/v1/legs", read_, {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(compressed.header("content-encoding"), "gzip");
  EXPECT_EQ(Json::parse(gunzipped(compressed.body)).at("legs").size(), 3u);
  // Without Accept-Encoding the same list is sent plain and carries no Content-Encoding header.
  EXPECT_EQ(request(port, "GET", "/v1/legs", read_).header("content-encoding"), "");
  // The metrics are asked for without a token, and are both compressed and chunked. The chunk
  // framing must be gone from the body before gunzipped sees it, or inflate would fail on it.
  Answer metrics = request(port, "GET", "/metrics", "", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.header("transfer-encoding"), "chunked");
  std::string text = gunzipped(metrics.body);
  // The newlines at both ends make each pattern match a whole line, so a total of 1 cannot be
  // taken for the start of 12. The totals add up to the three legs: one down and two not
  // monitored.
  EXPECT_THAT(text, HasSubstr("\nzkcore_legs{state=\"down\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("\nzkcore_legs{state=\"not monitored\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("\nzkcore_leg_state{leg=\"2\",bond=\"1\",type=\"interfaceleg\",state=\"down\"} 1\n"));
}

// One table of requests runs against one server and one store, so the order of the rows matters:
// the row about leg 4 needs the leg that the row before it creates, and leg 2 is deleted last.
TEST_F(ServeTest, EachTokenMayDoOnlyWhatItsScopeAllows) {
  auto server = start();
  const int port = server->port();
  // The node, the read and the write token all send this same body, so the scope alone decides
  // between 403 and 201.
  const std::string create = R"({"type": "interfaceleg", "bond": 1, "interface": 1, "note": "new"})";
  struct Case {
    const char* what;
    std::string token;
    const char* method;
    std::string target;
    std::string body;
    int status;
  };
  // The forged token keeps the first 17 characters, prefix and public id, and changes the first
  // character of the secret: to "y" if it was "x", otherwise to "x". It therefore always differs
  // from the real one and names a token that exists, unlike the unknown token above it.
  const std::vector<Case> cases = {
      {"no token", "", "GET", "/v1/legs", "", 401},
      {"an unknown token", "lgt_000000000000_nothing", "GET", "/v1/legs", "", 401},
      {"a forged secret", write_.substr(0, 17) + (write_[17] == 'x' ? "y" : "x") + write_.substr(18), "GET", "/v1/legs",
       "", 401},
      {"a node token reading", bonder_, "GET", "/v1/legs/1", "", 403},
      {"a node token creating", bonder_, "POST", "/v1/legs", create, 403},
      {"a node token changing", bonder_, "PATCH", "/v1/legs/1", R"({"note": "x"})", 403},
      {"a read token creating", read_, "POST", "/v1/legs", create, 403},
      {"a read token deleting", read_, "DELETE", "/v1/legs/1", "", 403},
      {"a read token asking for secrets", read_, "GET", "/v1/legs/1?show_secrets=true", "", 403},
      {"a read token reporting", read_, "POST", "/v1/reports", report_batch({{{"leg", 1}}}, 1), 403},
      {"a read token reading", read_, "GET", "/v1/legs/1/config?version=1", "", 200},
      {"a write token creating", write_, "POST", "/v1/legs", create, 201},
      {"a leg without addressing described", read_, "GET", "/v1/legs/4/config?version=1", "", 409},
      {"a write token changing", write_, "PATCH", "/v1/legs/1", R"({"note": "changed"})", 200},
      {"a field that is not editable", write_, "PATCH", "/v1/legs/1", R"({"tunnel_port": 1})", 400},
      {"an invalid value", write_, "PATCH", "/v1/legs/1", R"({"link_mode": "sideways"})", 400},
      {"a missing leg", write_, "GET", "/v1/legs/999", "", 404},
      {"no such route", write_, "GET", "/v1/nothing", "", 404},
      {"a write token deleting", write_, "DELETE", "/v1/legs/2", "", 200},
  };
  // The body is printed with a wrong status, since a 4xx answer says there what was refused.
  for (const Case& c : cases) {
    Answer answer = request(port, c.method, c.target, c.token, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
  }
  // Of all the PATCH requests on leg 1, the write token's valid one is the only one that left its
  // note. The node token's "x" is not there.
  EXPECT_EQ(request(port, "GET", "/v1/legs/1", read_).json().at("note"), "changed");
  // Each token may ask which it is, as a page does before it offers edits.
  for (const auto& [token, scope] : {std::pair{read_, "read"}, {write_, "write"}, {bonder_, "node"}}) {
    Json who = request(port, "GET", "/v1/token", token).json();
    EXPECT_EQ(who.at("scope"), scope);
    EXPECT_EQ(who.at("id"), token.substr(4, 12));
  }
  EXPECT_EQ(request(port, "GET", "/v1/token").status, 401);
  // A refused value is told per field, under the field's own name, so that a page can show the
  // message beside the right input.
  Json invalid = request(port, "PATCH", "/v1/legs/1", write_, R"({"link_mode": "sideways"})").json();
  EXPECT_EQ(invalid.at("error"), "validation");
  EXPECT_TRUE(invalid.at("fields").contains("link_mode"));

  // Revoked on the store, refused by the running service at the next request.
  std::string id = read_.substr(4, 12);
  // The revocation is made by another process on the store, and the running service gets no signal
  // of it. The read token worked above, so an answer remembered from then would show here as a
  // 200. Nothing after this point can use read_.
  ASSERT_EQ(legctl({"token", "revoke", id}).status, 0);
  EXPECT_EQ(request(port, "GET", "/v1/legs", read_).status, 401);
}

// The operator's page learns from the service the age past which it marks a
// node's report stale; only operator tokens may ask.
TEST_F(ServeTest, TheSettingsThePageShowsByComeFromTheService) {
  // The fixture passes the setting on as LEGCTL_SERVE_STALE_REPORT_SECONDS. It is text there and
  // comes back as a JSON number.
  auto server = start({{"SERVE_STALE_REPORT_SECONDS", "120"}});
  Answer answer = request(server->port(), "GET", "/v1/settings", read_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The whole document is compared, so a setting added to this answer has to be added here as
  // well.
  EXPECT_EQ(answer.json(), Json({{"stale_report_seconds", 120}}));
  EXPECT_EQ(request(server->port(), "GET", "/v1/settings", bonder_).status, 403);
  // The write token passes every scope, which leaves the method as the reason for the refusal: the
  // path is known, POST on it is not.
  EXPECT_EQ(request(server->port(), "POST", "/v1/settings", write_, "{}").status, 405);
}

// A second bond (3) with its own bonder (4) and aggregator (5), and a leg of
// it (10), beside the example's bond 1 of nodes 1 and 2.
constexpr const char* kSecondBond = R"([
  {"model": "zknode.bonder", "pk": 4, "fields": {"name": "bonder-3"}},
  {"model": "zknode.aggregator", "pk": 5, "fields": {"name": "aggregator-3"}},
  {"model": "zkcore.bond", "pk": 3, "fields": {"name": "bond-3", "space": 1, "bonder": 4, "current_aggregator": 5}},
  {"model": "zkcore.leg", "pk": 10, "fields": {"bond": 3, "tunnel_port": 9010}}])";

// What counts is the node a report is made for, not the scope of the token. A write token may name
// any reporter, but is then held to the legs of that node's bonds.
TEST_F(ServeTest, ANodeReportsOnlyAboutTheLegsOfTheBondsItServesWhateverTheToken) {
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // when legctl reads it on the next line.
  std::ofstream(dir_.path() / "second_bond.json") << kSecondBond;
  auto loaded = legctl({"loaddata", (dir_.path() / "second_bond.json").string()});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // Node 4 comes with the file just loaded, so its token is made after the load.
  const std::string bonder3 = token({"--scope", "node", "--node", "4"});
  auto server = start();
  const int port = server->port();
  auto about = [&](std::int64_t leg) { return Json::array({Json{{"leg", leg}, {"state", "up"}}}); };
  struct Case {
    const char* what;
    std::string token;
    // Left empty for a node token, whose reporter follows from the token. The write tokens here
    // each name one.
    std::optional<std::int64_t> reporter;
    std::int64_t leg;
    bool stored;
  };
  // The four refusals cover both directions between the bonds and a node that serves none. The two
  // accepted rows differ from refused ones in the leg or the reporter alone, which shows that the
  // refusals come from the pairing of the two.
  const std::vector<Case> cases = {
      {"bond 3's node token about bond 1's leg", bonder3, std::nullopt, 1, false},
      {"a write token as bond 3's node about bond 1's leg", write_, 4, 1, false},
      {"a write token as bond 1's node about bond 3's leg", write_, 1, 10, false},
      {"a write token as a node of no bond", write_, 3, 1, false},
      {"bond 3's node token about its own leg", bonder3, std::nullopt, 10, true},
      {"a write token as bond 1's node about its leg", write_, 2, 1, true},
  };
  for (const Case& c : cases) {
    Answer answer = request(port, "POST", "/v1/reports", c.token, report_batch(about(c.leg), c.reporter));
    // A forbidden leg does not fail the request: it is 200 in every row, and the outcome stands in
    // the report's own result.
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    Json outcome = answer.json().at("reports").at(0);
    EXPECT_EQ(outcome.at("stored"), c.stored) << c.what << ": " << answer.body;
    if (!c.stored) {
      EXPECT_EQ(outcome.at("error").at("error"), "forbidden") << c.what;
    }
  }
  // Nothing of a refused report is stored: bond 1's leg has only node 2's.
  auto reports = legctl({"--json", "dumpdata", "zkcore.legstatus"});
  ASSERT_EQ(reports.status, 0) << reports.err;
  // Pairs of leg and reporter. A multiset keeps duplicates, so a report stored twice would be seen
  // too.
  std::multiset<std::pair<std::int64_t, std::int64_t>> stored;
  for (const Json& record : Json::parse(reports.out)) {
    stored.insert(
        {record.at("fields").at("leg").get<std::int64_t>(), record.at("fields").at("reporter").get<std::int64_t>()});
  }
  EXPECT_EQ(stored, (std::multiset<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {10, 4}}));
}

// Every answer must name the member or the setting at fault, so that the client can tell what to
// change from the body alone.
TEST_F(ServeTest, AClientsMistakeIsA4xxThatNamesWhatIsWrong) {
  auto server = start({{"SERVE_MAX_REPORTS", "2"}});
  const int port = server->port();
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* names;
  };
  // The bodies are written out as text because a Json value cannot hold them: 1e309 is beyond the
  // largest double, about 1.8e308, and an object has one value per name. A member given twice is
  // refused, at the top and inside a report, rather than one of the two being picked. The last row
  // sends three reports against the limit of 2.
  const std::vector<Case> cases = {
      {"a number beyond a double", R"({"reporter": 1, "reports": [{"leg": 1, "ping_time": 1e309}]})", 400, "ping_time"},
      {"a member given twice", R"({"reporter": 1, "reporter": 2, "reports": []})", 400, "reporter"},
      {"a member given twice, nested", R"({"reporter": 1, "reports": [{"leg": 1, "state": "up", "state": "down"}]})",
       400, "state"},
      {"more reports than a batch holds", report_batch({{{"leg", 1}}, {{"leg", 2}}, {{"leg", 3}}}, 1), 413,
       "SERVE_MAX_REPORTS"},
  };
  for (const Case& c : cases) {
    Answer answer = request(port, "POST", "/v1/reports", write_, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_THAT(answer.body, HasSubstr(c.names)) << c.what;
  }
  // The same holds for a number too large on the negative side, and for the route that edits a
  // leg.
  Answer number = request(port, "PATCH", "/v1/legs/1", write_, R"({"packet_loss_removal_threshold": -1e400})");
  EXPECT_EQ(number.status, 400) << number.body;
}

TEST_F(ServeTest, AReportTimeIsReadAsTheCommandLineReadsIt) {
  auto server = start();
  const int port = server->port();
  // Posts one report by node 1 about leg 1 in which the time alone varies. The reporter is in the
  // body because the write token belongs to no node.
  auto post = [&](const std::string& time) {
    Json body = {{"reporter", 1}, {"reports", {{{"leg", 1}, {"state", "up"}, {"state_updated", time}}}}};
    return request(port, "POST", "/v1/reports", write_, body.dump());
  };
  // A time without an offset could mean any zone, so it is refused. The request itself is still
  // 200 and the message about the offset is in the report's result.
  for (const char* time : {"2026-12-01T10:30:00", "2026-12-01 09:00:00", "2026-12-01T10:30:00.5"}) {
    Answer answer = post(time);
    ASSERT_EQ(answer.status, 200) << answer.body;
    Json outcome = answer.json().at("reports").at(0);
    EXPECT_EQ(outcome.at("stored"), false) << time << " was taken: " << answer.body;
    EXPECT_THAT(outcome.dump(), HasSubstr("offset")) << time;
  }
  // Each time with the UTC text it must be stored as: 10:30 at +02:00 is 08:30 UTC. The compact
  // form without separators, a comma before the fraction and a lower-case z are taken as well.
  const std::vector<std::pair<std::string, std::string>> taken = {
      {"2026-12-01T10:30:00+02:00", "2026-12-01T08:30:00"},
      {"20261201T083000Z", "2026-12-01T08:30:00"},
      {"2026-12-01T08:30:00,5z", "2026-12-01T08:30:00.5"},
  };
  for (const auto& [time, utc] : taken) {
    Answer answer = post(time);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json().at("reports").at(0).at("stored"), true) << time << ": " << answer.body;
    // Read back from the store through the command line, not from the service's answer. The
    // expected text is matched as a part, so 08:30:00.5 also matches 08:30:00.500000.
    auto shown = legctl({"--json", "dumpdata", "zkcore.legstatus"});
    EXPECT_THAT(shown.out, HasSubstr(utc)) << time;
  }
}

TEST_F(ServeTest, RequestsBeyondALimitGetItsStatusAndTheServiceGoesOn) {
  // Limits small enough to be passed with short requests and waits. The header timeout is below
  // the request timeout, so the two cases of 408 below come from different clocks.
  auto server = start({{"SERVE_MAX_BODY_BYTES", "2000"},
                       {"SERVE_MAX_HEADER_BYTES", "1000"},
                       {"SERVE_MAX_JSON_DEPTH", "8"},
                       {"SERVE_HEADER_TIMEOUT_MS", "300"},
                       {"SERVE_REQUEST_TIMEOUT_MS", "500"},
                       {"SERVE_MAX_CONNECTIONS", "4"}});
  const int port = server->port();
  EXPECT_EQ(raw_status(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n"), 431);
  // The announced length of 5000 is over the limit of 2000 and no body is sent: the refusal must
  // come from the headers alone.
  EXPECT_EQ(raw_status(port, "POST /v1/reports HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n"), 413);
  // One byte of the 100 announced arrives, so the wait for the rest ends with the request timeout
  // of 500 ms. In the next case the blank line after the headers is missing, and the header
  // timeout of 300 ms ends it.
  EXPECT_EQ(raw_status(port, "POST /v1/reports HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"), 408);
  EXPECT_EQ(raw_status(port, "GET /healthz HTTP/1.1\r\nHost: x\r\n"), 408);
  EXPECT_EQ(raw_status(port, "NOT HTTP AT ALL\r\n\r\n"), 400);
  // Forty bytes of nested arrays, far below the body limit, so depth is the limit that refuses
  // them: 20 levels against 8.
  Answer deep = request(port, "PATCH", "/v1/legs/1", write_, std::string(20, '[') + std::string(20, ']'));
  EXPECT_EQ(deep.status, 400) << deep.body;
  EXPECT_THAT(deep.body, HasSubstr("deeper than 8"));

  // Four idle connections hold every place; the fifth is answered 503. The
  // idle ones are closed after the header timeout (300 ms), so on a busy
  // machine a round may miss that window: a few rounds are tried.
  int fifth = 0;
  for (int round = 0; round < 10 && fifth != 503; ++round) {
    std::vector<std::future<int>> idle;
    for (int i = 0; i < 4; ++i) {
      // Each connection sends nothing and waits up to three seconds for the service to end it. It
      // needs a thread of its own because raw_status blocks until then.
      idle.push_back(std::async(std::launch::async, [port] { return raw_status(port, "", std::chrono::seconds(3)); }));
    }
    // Ten polls with 20 ms before each sleep for 200 ms in all, which fits into the 300 ms during
    // which the idle connections hold their places.
    for (int poll = 0; poll < 10 && fifth != 503; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fifth = raw_status(port, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // Waits until all four have ended, so that the next round, or the check after the loop, does
    // not start with places still taken.
    for (auto& connection : idle) connection.get();
  }
  EXPECT_EQ(fifth, 503);
  EXPECT_EQ(request(port, "GET", "/healthz").status, 200);
}

// A log rotation as an operator does it: rename the file, then signal the process. The first
// request must be found in the renamed file, the second in a new file under the old name.
TEST_F(ServeTest, SighupReopensTheAccessLogOfJsonLines) {
  auto server = start({{"LOG_FORMAT", "json"}});
  const int port = server->port();
  ASSERT_EQ(request(port, "GET", "/v1/legs", read_).status, 200);
  std::filesystem::path log = server->access_log_path(), rotated = log.string() + ".1";
  // The service keeps its file open across the rename and would go on writing to the renamed one
  // until it reopens the path.
  std::filesystem::rename(log, rotated);
  server->process().send_signal(SIGHUP);
  // The signal is handled on the service's own time. A request sent at once could still be logged
  // to the old file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(request(port, "GET", "/readyz").status, 200);

  std::ifstream old_file(rotated);
  std::string line;
  ASSERT_TRUE(std::getline(old_file, line));
  Json entry = Json::parse(line);
  EXPECT_EQ(entry.at("method"), "GET");
  EXPECT_EQ(entry.at("path"), "/v1/legs");
  EXPECT_EQ(entry.at("status"), 200);
  EXPECT_EQ(entry.at("token"), read_.substr(4, 12));
  EXPECT_TRUE(entry.at("duration").is_number());
  // The new file is parsed whole as a single JSON value, which works with exactly one line in it.
  // So this also shows that the earlier request was not written there again.
  EXPECT_EQ(Json::parse(server->access_log()).at("path"), "/readyz");
}

TEST_F(ServeTest, SigtermLetsTheRequestInFlightFinishThenExitsZero) {
  // The grace period is far longer than the pauses below, so the request in flight is not cut off
  // by it.
  auto server = start({{"SERVE_GRACE_MS", "5000"}});
  const int port = server->port();
  // Headers in and the body still coming: the request is in flight when
  // SIGTERM arrives. An idle connection is closed at once.
  std::string body = report_batch({{{"leg", 1}, {"state", "up"}}});
  // Content-Length announces the whole body but its first ten bytes are sent. The rest follows
  // after the signal, through finish().
  serve_test::SplitRequest in_flight(port, "POST /v1/reports HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bonder_ +
                                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                               body.substr(0, 10));
  serve_test::SplitRequest idle(port, "");
  ASSERT_TRUE(in_flight.connected());
  // Gives the service time to accept both connections and read the headers. Without it the signal
  // could arrive before the request counts as in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server->process().send_signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The client gives status 0 when it gets no answer. The same holds for the idle connection
  // below, which was open before the signal but had sent no request.
  EXPECT_EQ(request(port, "GET", "/healthz").status, 0) << "still accepting after SIGTERM";
  EXPECT_EQ(idle.finish("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").status, 0);

  Answer answer = in_flight.finish(body.substr(10));
  EXPECT_EQ(answer.status, 200) << answer.body;
  // The finished answer tells the client not to reuse the connection, since the service ends after
  // it.
  EXPECT_EQ(answer.connection, "close");
  EXPECT_EQ(server->process().wait(), 0);
  // The service is gone by now, so the command line reads the store: the report that was in flight
  // has really been saved.
  EXPECT_EQ(Json::parse(legctl({"--json", "leg", "show", "1"}).out).at("bonder_status").at("state"), "up");
}

// The leg list and the metrics show of the reports their live state and
// when they were made: they read fewer of their columns than a leg's
// document, which reads each report whole, and none that they do not show.
// (Each reads the legs changed since the service last read them: a report
// comes before each.)
TEST_F(ServeTest, TheLegListAndTheMetricsReadOfTheReportsOnlyWhatTheyShow) {
  if (!on_postgres()) GTEST_SKIP() << "the statements are seen by a PostgreSQL proxy";
  test_support::PgProxy proxy(url());
  // start() passes store_url_ to the service, so it has to point at the proxy before the service
  // starts.
  store_url_ = proxy.url_for(url());
  auto server = start();
  const int port = server->port();
  auto report = [&] {
    ASSERT_EQ(request(port, "POST", "/v1/reports", bonder_,
                      report_batch(Json::array({{{"leg", 1}, {"state", "up"}, {"ping_time", 12.5}}})))
                  .status,
              200);
  };
  report();
  // Gives the report columns read by one request: it notes how many statements the proxy has seen,
  // sends the request, and looks at those that came after. The statements are copied once, so that
  // both iterators belong to the same vector.
  auto report_columns_of = [&](const std::string& target, const std::string& token) {
    std::size_t before = proxy.statements().size();
    Answer answer = request(port, "GET", target, token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> statements = proxy.statements();
    return test_support::report_columns({statements.begin() + static_cast<std::ptrdiff_t>(before), statements.end()});
  };
  // The leg's own document is the yardstick. It must contain ping_time, or the absence of that
  // column from the other two would prove nothing.
  const std::vector<std::string> whole = report_columns_of("/v1/legs/1", read_);
  ASSERT_THAT(whole, Contains(EndsWith(".ping_time")));
  for (const std::string target : {"/v1/legs", "/metrics"}) {
    SCOPED_TRACE(target);
    report();
    // The state column must be among those read. Without that check, a target that read no report
    // at all would pass the two checks that follow.
    const std::vector<std::string> read = report_columns_of(target, target == "/metrics" ? "" : read_);
    EXPECT_THAT(read, Contains(EndsWith(".state")));
    EXPECT_LT(read.size(), whole.size()) << testing::PrintToString(read);
    EXPECT_THAT(read, Not(Contains(EndsWith(".ping_time"))));
  }
}

// The same outage on either store: on PostgreSQL a proxy stops and starts again, on SQLite the
// database file is renamed away and back. One service runs through all of it and must recover
// without a restart.
TEST_F(ServeTest, TheStoreGoingAwayGives503UntilItComesBack) {
  std::unique_ptr<test_support::PgProxy> proxy;
  std::filesystem::path file;
  if (on_postgres()) {
    proxy = std::make_unique<test_support::PgProxy>(url());
    store_url_ = proxy->url_for(url());
  } else {
    file = url().substr(std::string("sqlite:").size());
  }
  // Bounds how long a request waits for a store that does not answer, here to one second.
  auto server = start({{"STORE_CONNECT_TIMEOUT_MS", "1000"}});
  const int port = server->port();
  // A read that succeeds first, so that the outage hits a service which has already used its
  // store.
  ASSERT_EQ(request(port, "GET", "/v1/legs", read_).status, 200);

  if (proxy) {
    proxy->go_down();
  } else {
    std::filesystem::rename(file, file.string() + ".away");
  }
  EXPECT_EQ(request(port, "GET", "/readyz").status, 503);
  Answer down = request(port, "GET", "/v1/legs", read_);
  EXPECT_EQ(down.status, 503) << down.body;
  EXPECT_EQ(down.json().at("error"), "store");
  // /healthz says that the process runs and does not depend on the store; /readyz says whether it
  // can serve. An outage must change the second and not the first.
  EXPECT_EQ(request(port, "GET", "/healthz").status, 200);

  if (proxy) {
    proxy->come_back();
  } else {
    std::filesystem::rename(file.string() + ".away", file);
  }
  EXPECT_EQ(request(port, "GET", "/readyz").status, 200);
  EXPECT_EQ(request(port, "GET", "/v1/legs", read_).status, 200);
  // The two errors are the /readyz and the /v1/legs request made while the store was away. The
  // /healthz request in between adds none.
  EXPECT_THAT(request(port, "GET", "/metrics").body, HasSubstr("legctl_serve_store_errors_total 2"));
}

TEST_F(ServeTest, AStoreAwayIsToldWithRetryAfterAndWithoutWhereItIs) {
  std::unique_ptr<test_support::PgProxy> proxy;
  // The text that would give the store away: the proxy's address on PostgreSQL, the path of the
  // file on SQLite.
  std::string location;
  if (on_postgres()) {
    proxy = std::make_unique<test_support::PgProxy>(url());
    store_url_ = proxy->url_for(url());
    location = "127.0.0.1";
  } else {
    location = url().substr(std::string("sqlite:").size());
  }
  auto server = start({{"STORE_CONNECT_TIMEOUT_MS", "1000"}});
  const int port = server->port();
  ASSERT_EQ(request(port, "GET", "/readyz").status, 200);
  if (proxy) {
    proxy->go_down();
  } else {
    std::filesystem::rename(location, location + ".away");
  }
  // Both requests are sent while the list is built, before the first pass of the loop, and so
  // while the store is still away.
  for (Answer answer : {request(port, "GET", "/readyz"), request(port, "GET", "/v1/legs", read_)}) {
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_FALSE(answer.retry_after.empty()) << answer.body;
    EXPECT_THAT(answer.body, Not(HasSubstr(location)));
    // The text of a failed statement must not reach the client either.
    EXPECT_THAT(answer.body, Not(HasSubstr("SELECT")));
  }
  if (!proxy) std::filesystem::rename(location + ".away", location);
}

TEST_F(ServeTest, TlsWithTheCertificateAndKeyOfTheSettings) {
  const std::string cert = (dir_.path() / "cert.pem").string(), key = (dir_.path() / "key.pem").string();
  // A self-signed certificate for the address the test connects to. -nodes leaves the key without
  // a passphrase, so the service can read it unattended.
  std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  // The output of openssl is discarded, so a machine without the tool shows here as a status other
  // than 0.
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto server = start({{"SERVE_TLS_CERT", cert}, {"SERVE_TLS_KEY", key}});
  const int port = server->port();
  // The certificate signs itself, so the client is handed the same file to check the service
  // against.
  Answer legs = serve_test::tls_get(port, "/v1/legs/1", read_, cert);
  ASSERT_EQ(legs.status, 200) << legs.body;
  EXPECT_EQ(legs.json().at("id"), 1);
  EXPECT_EQ(serve_test::tls_get(port, "/v1/legs/1", "", cert).status, 401);
  // A plain request on this port gets no HTTP answer at all. The TLS request after it shows that
  // the failed handshake did not harm the service.
  EXPECT_EQ(request(port, "GET", "/healthz").status, 0) << "plain HTTP on the TLS port";
  EXPECT_EQ(serve_test::tls_get(port, "/healthz", "", cert).status, 200);
}

// The two services share nothing but the store, so keeping the tunnel ports apart has to work
// there and not by a lock inside one process.
TEST_F(ServeTest, TwoInstancesCreatingLegsAtOnceGiveEachItsOwnPort) {
  auto first = start();
  auto second = start();
  constexpr int kEach = 6;
  // Creates six legs one after another and returns the answers unchecked; the checks are made in
  // the test's own thread.
  auto create = [&](int port) {
    std::vector<Answer> answers;
    for (int i = 0; i < kEach; ++i) {
      answers.push_back(request(port, "POST", "/v1/legs", write_,
                                R"({"type": "interfaceleg", "bond": 1, "interface": 1, "note": "concurrent"})"));
    }
    return answers;
  };
  // Both futures are declared after the servers. If an assertion below returns early, their
  // destructors wait for the threads before the servers are stopped.
  auto a = std::async(std::launch::async, create, first->port());
  auto b = std::async(std::launch::async, create, second->port());
  std::set<std::int64_t> ports;
  for (auto* answers : {&a, &b}) {
    for (const Answer& answer : answers->get()) {
      ASSERT_EQ(answer.status, 201) << answer.body;
      ports.insert(answer.json().at("tunnel_port").get<std::int64_t>());
    }
  }
  // A set drops duplicates, so its size is 2 * 6 = 12 only if no port was given out twice.
  EXPECT_EQ(ports.size(), 2u * kEach);
  // The first service must also list the legs the second one created: 3 from the example and 12
  // new ones.
  EXPECT_EQ(request(first->port(), "GET", "/v1/legs", read_).json().at("legs").size(), 3u + 2 * kEach);
}

// The release of a saved leg's reserved port fails after the commit: the
// write is done, so the answer is the leg (201, 200), not a store error that
// a client's retry would turn into a second leg.
TEST_F(ServeTest, ALegSavedWhoseReleaseFailsAfterTheCommitIsAnsweredAsSaved) {
  // The fault is put into the store before the service starts, and stays in place for both the
  // create and the update.
  test_support::refuse_port_releases(store_url_);
  auto server = start();
  Answer created = request(server->port(), "POST", "/v1/legs", write_,
                           R"({"type": "mobilebroadbandleg", "bond": 1, "provider": 1, "note": "release refused"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json().at("id").dump();
  EXPECT_EQ(created.json().at("note"), "release refused");
  Answer updated = request(server->port(), "PATCH", "/v1/legs/" + id, write_, R"({"note": "changed"})");
  EXPECT_EQ(updated.status, 200) << updated.body;
  // Read back by a request of its own, which shows that the update was committed and not merely
  // echoed in the answer.
  EXPECT_EQ(request(server->port(), "GET", "/v1/legs/" + id, read_).json().at("note"), "changed");
}

}  // namespace
