/*
 * Turns names and ids given by a user into record types and records, throwing instead of returning
 * null when nothing matches. Type names are matched against the registry's descendants of Leg, and
 * the same list supplies the names quoted in the error.
 */
#include "zkcore_leg/app/lookups.h"

#include <algorithm>
#include <vector>

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/text.h"

namespace zkcore::app {
namespace {

std::string lower(std::string text) {
  // Taking unsigned char matters: passing a negative char to tolower is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::vector<std::string> leg_type_texts(const zkcore::platform::Registry& registry) {
  std::vector<std::string> out;
  for (const zkcore::platform::RecordType* type : registry.descendants_of(zkcore::leg::Leg::record_type())) {
    out.push_back(lower(type->name));
  }
  return out;
}

const zkcore::platform::RecordType& leg_type_named(const zkcore::platform::Registry& registry,
                                                   std::string_view type_text) {
  for (const zkcore::platform::RecordType* type : registry.descendants_of(zkcore::leg::Leg::record_type())) {
    // Only the registered name is lowered, so "interfaceleg" matches a type named InterfaceLeg but
    // "InterfaceLeg" itself does not.
    if (lower(type->name) == type_text) return *type;
  }
  std::vector<std::string> known = leg_type_texts(registry);
  throw InputError("unknown leg type \"" + std::string(type_text) +
                   "\" (known: " + (known.empty() ? std::string("none") : zkcore::platform::join(known)) + ")");
}

std::shared_ptr<zkcore::leg::Leg> find_leg(zkcore::platform::Session& session, std::int64_t id) {
  // Uses the bulk loader with a single id, so the result holds the leg or is empty.
  auto legs = zkcore::leg::load_legs(session, {.ids = std::vector<std::int64_t>{id}});
  if (legs.empty()) throw zkcore::leg::Leg::DoesNotExist("no leg has id " + std::to_string(id));
  return legs.front();
}

std::shared_ptr<zkcore::platform::User> find_user(zkcore::platform::Session& session, const std::string& username) {
  std::unique_ptr<zkcore::platform::User> user =
      zkcore::platform::User::objects(session).filter("username", username).first();
  if (!user) throw zkcore::platform::User::DoesNotExist("no user is named \"" + username + "\"");
  // The sole owner is converted to a shared one on return.
  return user;
}

}  // namespace zkcore::app
