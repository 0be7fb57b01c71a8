#pragma once
// Compressing answers for clients that accept it (Accept-Encoding: gzip):
// a long list or the metrics shrink several times over, so a page or a
// scraper on a slow link waits less and the service sends less.

#include <string>
#include <string_view>

#include "serve/http_exchange.h"

namespace zkcore::serve {

// Whether an Accept-Encoding header accepts gzip (named without q=0, or
// "*" without q=0).
bool accepts_gzip(std::string_view accept_encoding);

// `text` in the gzip format (RFC 1952), at zlib's default level.
std::string gzip(std::string_view text);

// Compresses the body of a 200 of JSON or plain text (the API, /metrics)
// when `request` accepts gzip and the body is long enough to gain from it
// (a streamed body always), and says so in its headers (Content-Encoding,
// Vary); such an answer sent plain is marked "Vary: Accept-Encoding" all
// the same, for caches.
void compress_if_accepted(const HttpRequest& request, HttpResponse& response);

}  // namespace zkcore::serve
