/*
 * Builds the response for one embedded page file; the tag and caching headers are set before the
 * 304 check, so both outcomes carry them, and the body is copied only for a full answer.
 */
#include "serve/page_response.h"

#include "serve/etag.h"

namespace zkcore::serve {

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
