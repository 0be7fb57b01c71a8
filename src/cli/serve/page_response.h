#pragma once
// How legctl serve answers a GET of a file of the operator's page
// (page_files.h): "/" with "Cache-Control: no-cache" and its ETag
// (a request whose If-None-Match names it gets 304 without the body), the
// content-hashed files cached as immutable for a year.

#include "cli/serve/http_exchange.h"
#include "cli/serve/page_files.h"

namespace legctl {

HttpResponse page_response(const PageFile& file, const HttpRequest& request);

}  // namespace legctl
