#pragma once
// Entity tags of the service's answers and the If-None-Match test: an
// answer whose tag the client names is answered 304 without a body.

#include <string>
#include <string_view>

namespace zkcore::serve {

// Whether an If-None-Match header ("\"a\", W/\"b\"", or "*") names `etag`
// (the weak comparison: "W/" is ignored on both sides).
bool names_etag(std::string_view if_none_match, std::string_view etag);

// A weak tag (the same for the plain and the compressed body) of an answer
// that depends on nothing but the change counter `change` and `identity`
// (the route and its parameters): W/"CHANGE-HASH".
std::string change_etag(std::int64_t change, std::string_view identity);

// A weak tag (the same for the plain and the compressed body) of an answer
// by its own bytes: W/"HASH", the first 128 bits of the body's SHA-256. It
// changes exactly when the body does, whatever records the body shows.
std::string content_etag(std::string_view body);

}  // namespace zkcore::serve
