#pragma once
// Finding the records and record types a command line names. Each lookup
// throws what legctl reports as "not found" (exit status 3) when there is no
// such record, and a InputError for a name that cannot mean anything.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/user.h"

namespace zkcore::app {

// The concrete leg type named `type_text`: the subtype of Leg whose name in
// lower case it is ("interfaceleg"); InputError listing the known ones.
const zkcore::platform::RecordType& leg_type_named(const zkcore::platform::Registry& registry,
                                                   std::string_view type_text);

// The texts that name the concrete leg types ("interfaceleg", ...), in the
// registry's order.
std::vector<std::string> leg_type_texts(const zkcore::platform::Registry& registry);

// The leg with id `id` as its most specific record, loaded with its bond and
// both nodes' reports (see zkcore_leg/leg/leg_loader.h). Leg::DoesNotExist when
// there is none.
std::shared_ptr<zkcore::leg::Leg> find_leg(zkcore::platform::Session& session, std::int64_t id);

// The user named `username`; User::DoesNotExist when there is none.
std::shared_ptr<zkcore::platform::User> find_user(zkcore::platform::Session& session, const std::string& username);

}  // namespace zkcore::app
