#pragma once
// One HTTP request as the service's routes see it, and their answer: plain
// values, free of the HTTP library, so that the routes are written and read
// without it.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zkcore::serve {

struct HttpRequest {
  std::string method;         // "GET", "POST"...
  std::string target;         // path and query, as sent: "/v1/legs?bond=1"
  std::string authorization;  // the Authorization header, "" when none
  std::string body;
  std::string if_none_match = {};    // the If-None-Match header, "" when none
  std::string accept_encoding = {};  // the Accept-Encoding header, "" when none
  // When all the request waits on (a worker, a store connection, its
  // statements and commit) must be done; none when max().
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
  // For a body too long to hold whole: after `body`, what this appends to
  // its argument, a piece per call, until a call appends nothing and returns
  // false. The answer is then sent chunked, each piece written before the
  // next is asked for, on the thread that answers the request; an exception
  // ends the connection (the status is sent already).
  std::function<bool(std::string&)> more_body = {};
  // For the access log and the metrics: the public id of the token that was
  // accepted ("" for none) and the route's pattern ("/v1/legs/{id}").
  std::string token_id = {};
  std::string route = {};
};

}  // namespace zkcore::serve
