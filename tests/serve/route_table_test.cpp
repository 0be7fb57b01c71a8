// The service's routes come from its one table: the router's 405 and its
// Allow header, its 404, the route label of the metrics and the access log,
// and the README's list of routes.

#include "serve/route_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "serve/service.h"
#include "support/leg_store.h"

namespace {

using zkcore::serve::Access;
using zkcore::serve::HttpRequest;
using zkcore::serve::HttpResponse;
using zkcore::serve::Route;

class RouteTableTest : public test_support::LegStoreTest {
 protected:
  void SetUp() override {
    LegStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service_ = std::make_unique<zkcore::serve::Service>(*host_, zkcore::serve::ServeSettings{});
  }

  HttpResponse handle(const std::string& method, const std::string& target) {
    return service_->handle(HttpRequest{.method = method, .target = target, .authorization = "", .body = ""});
  }

  // A path the pattern matches: "{id}" as 1, "{file}" as the page's script.
  std::string path_of(std::string_view pattern) {
    std::string path(pattern);
    path = std::regex_replace(path, std::regex(R"(\{id\})"), "1");
    if (path.find("{file}") != std::string::npos) {
      std::smatch script;
      std::string page = handle("GET", "/").body;
      EXPECT_TRUE(std::regex_search(page, script, std::regex(R"(/(page\.[0-9a-f]+\.js))"))) << page;
      path = std::regex_replace(path, std::regex(R"(\{file\})"), script[1].str());
    }
    return path;
  }

  // The methods of the table's routes on `pattern`, in table order.
  std::string methods_of(std::string_view pattern) {
    std::string methods;
    for (const Route& route : service_->routes()) {
      if (route.pattern == pattern) methods += (methods.empty() ? "" : ", ") + std::string(route.method);
    }
    return methods;
  }

  std::unique_ptr<zkcore::serve::Service> service_;
};

TEST_F(RouteTableTest, EachRouteAnswersUnderItsPatternAndOtherMethodsGet405WithAllow) {
  for (const Route& route : service_->routes()) {
    std::string path = path_of(route.pattern);
    HttpResponse answer = handle(std::string(route.method), path);
    EXPECT_EQ(answer.route, route.pattern) << route.method << " " << path;
    // Without a token, a route that needs one is refused before its handler.
    bool open = route.access == Access::open || route.access == Access::metrics;
    EXPECT_EQ(answer.status == 401, !open) << route.method << " " << path << ": " << answer.status;

    if (route.method == "GET") {
      EXPECT_EQ(handle("HEAD", path).status, answer.status) << path;
    }

    HttpResponse refused = handle("PUT", path);
    EXPECT_EQ(refused.status, 405) << path;
    EXPECT_EQ(refused.route, route.pattern);
    ASSERT_EQ(refused.headers.size(), 1u) << path;
    EXPECT_EQ(refused.headers.front(), (std::pair<std::string, std::string>{"Allow", methods_of(route.pattern)}));
  }
  // The table's order of methods, as clients have known them.
  EXPECT_EQ(methods_of("/v1/legs"), "GET, POST");
  EXPECT_EQ(methods_of("/v1/legs/{id}"), "GET, PATCH, DELETE");
}

TEST_F(RouteTableTest, APathNoPatternMatchesIs404WithoutARoute) {
  for (const char* path : {"/v1/nothing", "/v1/legs/1/nothing", "/healthz/", "/page.js", "/v1", "*"}) {
    HttpResponse answer = handle("GET", path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.route, "-") << path;
    EXPECT_EQ(handle("DELETE", path).status, 404) << path;
  }
}

const char* access_text(Access access) {
  switch (access) {
    case Access::open:
      return "none";
    case Access::metrics:
      return "none (with `SERVE_METRICS_TOKEN`: read or write)";
    case Access::any_token:
      return "any";
    case Access::reports:
      return "node or write";
    case Access::read:
      return "read or write";
    case Access::write:
      return "write";
  }
  return "";
}

// The README's list is the table, row for row; on a difference the test
// prints the list to paste there.
TEST_F(RouteTableTest, TheReadmeListsEveryRouteOfTheTable) {
  std::ostringstream expected;
  expected << "| Method | Path | Token | Answers |\n|---|---|---|---|\n";
  for (const Route& route : service_->routes()) {
    expected << "| " << route.method << " | `" << route.pattern << "` | " << access_text(route.access) << " | "
             << route.summary << " |\n";
  }
  std::ifstream readme(README_PATH);
  ASSERT_TRUE(readme) << README_PATH;
  std::string line, listed;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (line.starts_with("<!-- routes: end")) inside = false;
    if (inside) listed += line + "\n";
    if (line.starts_with("<!-- routes: the route table")) inside = true;
  }
  EXPECT_EQ(listed, expected.str()) << "the README's route list differs from the table; it should read:\n"
                                    << expected.str();
}

}  // namespace
