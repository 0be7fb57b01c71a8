#pragma once
// What a route's handler answers when it succeeds: a JSON document, or a
// body of another content type (the metrics' text, an SVG timeline, a file
// of the page), with its status and headers. The routes' wrapper
// (service.cpp) turns it into the HTTP response; a handler that fails throws
// instead, and the wrapper answers with the failure's status.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zkcore::serve {

struct Reply {
  // A JSON answer of status 200, the usual case: `return document;`.
  Reply(nlohmann::ordered_json document = nullptr) : document(std::move(document)) {}

  // A body sent as it is.
  static Reply text(std::string content_type, std::string body) {
    Reply reply;
    reply.content_type = std::move(content_type);
    reply.body = std::move(body);
    return reply;
  }

  nlohmann::ordered_json document;
  std::optional<std::string> body;  // when set, the body instead of the document
  std::string content_type = "application/json";
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // A body too long to hold whole: after `body`, piece by piece (see
  // HttpResponse::more_body).
  std::function<bool(std::string&)> more_body = {};
};

}  // namespace zkcore::serve
