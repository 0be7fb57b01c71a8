#pragma once
// Reading a request body as JSON, refusing what a lenient parser would take
// silently: a member given twice (which value was meant is unknown), a
// number beyond a double's range, and nesting deeper than the service allows.
// Each refusal is an InputError (400) that names the member it is about.

#include <nlohmann/json.hpp>
#include <string_view>

namespace zkcore::serve {

nlohmann::ordered_json parse_json_body(std::string_view body, int max_depth);

}  // namespace zkcore::serve
