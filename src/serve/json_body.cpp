#include "serve/json_body.h"

#include <set>
#include <string>
#include <vector>

#include "zkcore_leg/app/input_error.h"

namespace zkcore::serve {
namespace {

using Json = nlohmann::ordered_json;

// Thrown from the parser's callback, which may only return or throw.
struct Refused {
  std::string message;
};

// Follows the parse: the members seen in each open object, and the member
// whose value is being read, so that a refusal can name it.
class BodyCheck {
 public:
  explicit BodyCheck(int max_depth) : max_depth_(max_depth) {}

  bool operator()(int depth, Json::parse_event_t event, const Json& parsed) {
    if (depth > max_depth_) throw Refused{"the body nests deeper than " + std::to_string(max_depth_) + " levels"};
    switch (event) {
      case Json::parse_event_t::object_start:
        members_.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        members_.pop_back();
        break;
      case Json::parse_event_t::key:
        last_key_ = parsed.get<std::string>();
        if (!members_.back().insert(last_key_).second) throw Refused{"member \"" + last_key_ + "\" is given twice"};
        break;
      default:
        break;
    }
    return true;
  }

  // Where the parser stopped, for a number it could not hold.
  std::string place() const { return last_key_.empty() ? "the body" : "member \"" + last_key_ + "\""; }

 private:
  int max_depth_;
  std::vector<std::set<std::string>> members_;
  std::string last_key_;
};

}  // namespace

Json parse_json_body(std::string_view body, int max_depth) {
  BodyCheck check(max_depth);
  try {
    return Json::parse(
        body, [&check](int depth, Json::parse_event_t event, Json& parsed) { return check(depth, event, parsed); });
  } catch (const Refused& refused) {
    throw app::InputError(refused.message);
  } catch (const Json::out_of_range&) {
    // The only range error of parsing: a number no double holds (1e309).
    throw app::InputError("a number in " + check.place() + " is out of range (beyond +-1.8e308)");
  } catch (const Json::parse_error& e) {
    throw app::InputError(std::string("the body is not JSON: ") + e.what());
  }
}

}  // namespace zkcore::serve
