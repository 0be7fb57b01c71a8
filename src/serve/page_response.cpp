#include "serve/page_response.h"

#include <string_view>

namespace zkcore::serve {
namespace {

// Whether an If-None-Match header ("\"a\", \"b\"", or "*") names `etag`.
bool names_etag(std::string_view if_none_match, std::string_view etag) {
  if (if_none_match == "*") return true;
  while (!if_none_match.empty()) {
    std::size_t comma = if_none_match.find(',');
    std::string_view candidate = if_none_match.substr(0, comma);
    while (!candidate.empty() && candidate.front() == ' ') candidate.remove_prefix(1);
    while (!candidate.empty() && candidate.back() == ' ') candidate.remove_suffix(1);
    if (candidate.starts_with("W/")) candidate.remove_prefix(2);
    if (candidate == etag) return true;
    if_none_match = comma == std::string_view::npos ? std::string_view() : if_none_match.substr(comma + 1);
  }
  return false;
}

}  // namespace

HttpResponse page_response(const PageFile& file, const HttpRequest& request) {
  HttpResponse response;
  response.content_type = file.content_type;
  response.headers.emplace_back("ETag", std::string(file.etag));
  response.headers.emplace_back("Cache-Control", file.immutable ? "public, max-age=31536000, immutable" : "no-cache");
  if (names_etag(request.if_none_match, file.etag)) {
    response.status = 304;
    return response;
  }
  response.body = std::string(file.body);
  return response;
}

}  // namespace zkcore::serve
