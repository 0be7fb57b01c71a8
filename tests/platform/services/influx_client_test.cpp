// The time-series client against a real InfluxDB server and against
// stand-ins for the ways a server fails, and the host's client factory.

#include "zkcore_leg/platform/services/influx_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "support/test_influx.h"
#include "zkcore_leg/platform/host/host.h"

namespace {

using nlohmann::json;
using test_support::http_response;
using zkcore::platform::InfluxClient;
using zkcore::platform::InfluxClientException;
using zkcore::platform::InfluxServer;

const zkcore::platform::InfluxOptions kSeconds{.time_precision = "s", .retention_policy = "recent"};

std::string exception_text(const InfluxClient& client, const std::string& text) {
  try {
    client.query(text);
  } catch (const InfluxClientException& error) {
    return error.what();
  }
  ADD_FAILURE() << "no InfluxClientException for " << text;
  return "";
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(InfluxClientTest, ReadsBackWrittenPointsKeyedByTheQueryText) {
  std::string url = test_support::influx_url_or_skip();
  if (url.empty()) return;
  std::string run = std::to_string(std::random_device()());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::int64_t t = now.count() - 60;
  test_support::write_points(url, "bonding",
                             "client_test,run=" + run + " value=1.5 " + std::to_string(t) + "\n" +
                                 "client_test,run=" + run + " value=2 " + std::to_string(t + 1));
  InfluxClient client(InfluxServer{.url = url}, "bonding", kSeconds);

  const std::string query = "select value from client_test where run='" + run + "'";
  json result = client.query(query);
  ASSERT_EQ(result.size(), 1u);
  ASSERT_EQ(result.at(query).size(), 1u);
  EXPECT_EQ(result.at(query).at(0).at("values"),
            json::parse("[[" + std::to_string(t) + ",1.5],[" + std::to_string(t + 1) + ",2]]"));

  const std::string nothing = "select value from client_test where run='none-" + run + "'";
  EXPECT_EQ(client.query(nothing), json({{nothing, json::array()}}));
}

TEST(InfluxClientTest, ErrorsTheServerReportsRaise) {
  std::string url = test_support::influx_url_or_skip();
  if (url.empty()) return;
  struct Case {
    const char* database;
    zkcore::platform::InfluxOptions options;
    const char* query;
    const char* message_start;
  };
  const Case cases[] = {
      {"bonding", kSeconds, "select from", "InfluxDB answered HTTP 400: error parsing query: "},
      {"no_such_db", kSeconds, "select value from x", "InfluxDB reported an error: database not found: no_such_db"},
      {"bonding",
       {.time_precision = "s", .retention_policy = "no_such_rp"},
       "select value from x",
       "InfluxDB reported an error: retention policy not found: no_such_rp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    InfluxClient client(InfluxServer{.url = url}, c.database, c.options);
    std::string text = exception_text(client, c.query);
    EXPECT_TRUE(starts_with(text, c.message_start)) << text;
  }
}

TEST(InfluxClientTest, AnswersThatAreNotInfluxResultsRaise) {
  struct Case {
    std::string response;
    const char* message;
  };
  const Case cases[] = {
      {http_response("200 OK", "garbage"), "InfluxDB answered with a response that is not JSON"},
      {http_response("200 OK", ""), "InfluxDB answered with a response that is not JSON"},
      {http_response("200 OK", R"({"answer":42})"), "InfluxDB answered with JSON that holds no list of results"},
      {http_response("200 OK", R"([1, 2])"), "InfluxDB answered with JSON that holds no list of results"},
      {http_response("200 OK", R"({"results":[7]})"), "InfluxDB answered with a result that is not an object"},
      {http_response("200 OK", R"({"results":[{"series":{}}]})"),
       "InfluxDB answered with a series list that is not a list"},
      {http_response("200 OK", R"({"results":[{"series":[{"name":"x"}]}]})"),
       "InfluxDB answered with a series without a list of points"},
      {http_response("200 OK", R"({"results":[{"series":[{"values":[5]}]}]})"),
       "InfluxDB answered with a series without a list of points"},
      {http_response("200 OK", R"({"error":"shutting down"})"), "InfluxDB reported an error: shutting down"},
      {http_response("500 Internal Server Error", R"({"error":"boom"})"), "InfluxDB answered HTTP 500: boom"},
      {http_response("502 Bad Gateway", "<html>proxy</html>"), "InfluxDB answered HTTP 502"},
      {"this is not HTTP\r\n\r\n", "InfluxDB query failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    test_support::CannedServer server(c.response);
    InfluxClient client(InfluxServer{.url = server.url()}, "event", kSeconds);
    std::string text = exception_text(client, "select running from link_state");
    if (std::string(c.message).ends_with(": ")) {
      EXPECT_TRUE(starts_with(text, c.message)) << text;
    } else {
      EXPECT_EQ(text, c.message);
    }
  }
}

TEST(InfluxClientTest, SendsTheQueryEncodedWithDatabasePolicyAndPrecision) {
  test_support::CannedServer server(http_response("200 OK", R"({"results":[{"statement_id":0}]})"));
  InfluxClient client(InfluxServer{.url = server.url() + "/influx/"}, "event", kSeconds);
  const std::string query = "select running from link_state where link='5' and time > 10s";
  EXPECT_EQ(client.query(query), json({{query, json::array()}}));
  std::string request = server.last_request();
  EXPECT_TRUE(starts_with(request,
                          "GET /influx/query?db=event&rp=recent&epoch=s&q=select%20running%20from%20link_state%20where%"
                          "20link%3D%275%27%20and%20time%20%3E%2010s HTTP/1.1\r\n"))
      << request;
}

TEST(InfluxClientTest, CredentialsGoAsBasicAuthenticationAndNeverIntoErrors) {
  test_support::CannedServer server(http_response("401 Unauthorized", R"({"error":"authorization failed"})"));
  InfluxClient client(InfluxServer{.url = server.url(), .username = "operator", .password = "pa55-secret"}, "event",
                      kSeconds);
  std::string text = exception_text(client, "select running from link_state");
  EXPECT_EQ(text, "InfluxDB answered HTTP 401: authorization failed");
  std::string request = server.last_request();
  EXPECT_NE(request.find("\r\nAuthorization: Basic b3BlcmF0b3I6cGE1NS1zZWNyZXQ="), std::string::npos) << request;
  EXPECT_EQ(request.substr(0, request.find("\r\n")).find("pa55"), std::string::npos) << request;
}

TEST(InfluxClientTest, FailuresToReachTheServerRaiseWithinTheTimeout) {
  test_support::SilentServer silent;
  struct Case {
    const char* name;
    std::optional<InfluxServer> server;
    const char* message_start;
  };
  const Case cases[] = {
      {"none configured", std::nullopt, "no time-series database configured"},
      {"nothing listening", InfluxServer{.url = test_support::closed_port_url(), .timeout_ms = 400},
       "InfluxDB query failed: "},
      {"never answers", InfluxServer{.url = silent.url(), .connect_timeout_ms = 200, .timeout_ms = 400},
       "InfluxDB query timed out: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfluxClient client(c.server, "event", kSeconds);
    auto began = std::chrono::steady_clock::now();
    std::string text = exception_text(client, "select running from link_state");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_TRUE(starts_with(text, c.message_start)) << text;
    EXPECT_LT(took, std::chrono::milliseconds(400 + 1000)) << "the query outlived its timeout";
  }
}

// The host's factory reads the server from its configuration at each call.
TEST(HostInfluxClientTest, ServerComesFromTheConfiguration) {
  test_support::CannedServer server(http_response("200 OK", R"({"results":[{"statement_id":0}]})"));
  zkcore::platform::Host host(zkcore::platform::HostOptions{.store_url = "sqlite::memory:"},
                              zkcore::platform::Configuration::parse("", "t"));
  EXPECT_EQ(exception_text(*host.influx_client("event", kSeconds), "select 1"),
            "no time-series database configured (the setting INFLUXDB_URL is empty)");
  host.settings().set("INFLUXDB_URL", std::string());
  EXPECT_EQ(exception_text(*host.influx_client("event", kSeconds), "select 1"),
            "no time-series database configured (the setting INFLUXDB_URL is empty)");

  host.settings().set("INFLUXDB_URL", server.url());
  host.settings().set("INFLUXDB_USERNAME", std::string());
  host.settings().set("INFLUXDB_PASSWORD", std::string());
  host.settings().set("INFLUXDB_CONNECT_TIMEOUT_MS", std::int64_t{500});
  host.settings().set("INFLUXDB_TIMEOUT_MS", std::int64_t{1000});
  EXPECT_EQ(host.influx_client("event", kSeconds)->query("select 1"), json({{"select 1", json::array()}}));
}

TEST(HostInfluxClientTest, MalformedEntriesAreConfigurationErrors) {
  const std::string base =
      "STORE_BUSY_TIMEOUT_MS = 1000\nLOCK_TIMEOUT_MS = 1000\nLOG_LEVEL = 'info'\nLOG_FORMAT = 'text'\n"
      "INFLUXDB_URL = 'http://127.0.0.1:8086'\nINFLUXDB_USERNAME = ''\nINFLUXDB_PASSWORD = ''\n";
  struct Case {
    std::string entries;
    const char* mentions;
  };
  const Case cases[] = {
      {"INFLUXDB_CONNECT_TIMEOUT_MS = 100\nINFLUXDB_TIMEOUT_MS = 'soon'\n", "INFLUXDB_TIMEOUT_MS"},
      {"INFLUXDB_CONNECT_TIMEOUT_MS = 100\nINFLUXDB_TIMEOUT_MS = 0\n",
       "setting INFLUXDB_TIMEOUT_MS in t.toml line 9 is 0: it must be from 1 to 2147483647"},
      {"INFLUXDB_CONNECT_TIMEOUT_MS = -1\nINFLUXDB_TIMEOUT_MS = 100\n", "INFLUXDB_CONNECT_TIMEOUT_MS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    try {
      zkcore::platform::Host::from_configuration(zkcore::platform::Configuration::parse(base + c.entries, "t.toml"),
                                                 "sqlite::memory:");
      ADD_FAILURE() << "accepted";
    } catch (const zkcore::platform::ConfigurationError& error) {
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
    }
  }
}

}  // namespace
