#pragma once
// How legctl serve answers a GET of a file of the operator's page
// (page_files.h): "/" with "Cache-Control: no-cache" and its ETag
// (a request whose If-None-Match names it gets 304 without the body), the
// content-hashed files cached as immutable for a year.

#include "serve/http_exchange.h"
#include "serve/page_files.h"

namespace zkcore::serve {

HttpResponse page_response(const PageFile& file, const HttpRequest& request);

}  // namespace zkcore::serve
