#pragma once
// One HTTP request as the service's routes see it, and their answer: plain
// values, free of the HTTP library, so that the routes are written and read
// without it.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zkcore::serve {

struct HttpRequest {
  std::string method;         // "GET", "POST"...
  std::string target;         // path and query, as sent: "/v1/legs?bond=1"
  std::string authorization;  // the Authorization header, "" when none
  std::string body;
  std::string if_none_match = {};  // the If-None-Match header, "" when none
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
  // For the access log and the metrics: the public id of the token that was
  // accepted ("" for none) and the route's pattern ("/v1/legs/{id}").
  std::string token_id = {};
  std::string route = {};
};

}  // namespace zkcore::serve
