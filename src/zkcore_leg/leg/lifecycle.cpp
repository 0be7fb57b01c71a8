// Validating, saving and deleting a leg. Only concrete legs (subtype
// instances) are saved and deleted; a save or delete runs in the caller's
// transaction, or in one of its own when the caller has none, so that its row
// locks, its signals' receivers and the after-commit release of its reserved
// port behave the same either way. Each save and delete is a change of the
// leg in the change feed (change_feed.h).

#include <nlohmann/json.hpp>

#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/module_logger.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/utils.h"

namespace zkcore::leg {
namespace {

constexpr const char* kReservedPortsKey = "leg_tunnel_port";

template <class F>
void in_transaction(platform::Session& session, F&& work) {
  if (session.in_transaction()) {
    work();
  } else {
    session.atomic(work);
  }
}

bool is_plain_leg(const Leg& leg) { return &leg.type() == &Leg::record_type(); }

platform::Value id_value(std::optional<std::int64_t> id) { return id ? platform::Value{*id} : platform::Value{}; }

}  // namespace

void Leg::clean() {
  if (failover) {
    platform::Query<Leg> others = Leg::objects(session()).filter("bond", id_value(bond.id()));
    if (id) others = others.exclude("pk", *id);
    if (others.filter("failover", true).exists()) {
      throw platform::ValidationError("failover", "Only one leg can be set to failover per bond.");
    }
  }
  ConfigSaveMixin::clean();
}

void Leg::save(platform::SaveArgs args) {
  if (is_plain_leg(*this)) throw platform::NotImplementedError("Save should be called only on inherited Leg objects.");
  platform::Session& store = session();
  in_transaction(store, [&] {
    const bool is_new = !pk();
    if (!is_new) lock_rows();  // nothing refers to a leg that is not stored yet
    down_speed = platform::handle_denormal(down_speed).value();
    up_speed = platform::handle_denormal(up_speed).value();
    bool allocated = false;
    if (is_new) {
      allocated = save_new(args);
    } else {
      save_existing(args);
    }
    record_changes(store, {*id});
    // The allocation has just written the list, so only a save that
    // allocated nothing asks whether there is one.
    if (allocated || store.host().cache().cache_exists(kReservedPortsKey)) {
      // The hook may run after this instance is gone: it keeps what it needs.
      store.on_commit([&store, port = tunnel_port] { release_reserved_port(store, port); });
    }
  });
}

// The leg's own row first: while it is locked for update, no new status
// record can refer to the leg (its reference needs a key-share lock on the
// row), so the status records locked next are all the leg has. Locking the
// status records first, as a save did at first, let a node's report arrive
// between the two locks and deadlock two saves or a save and a delete.
void Leg::lock_rows() const {
  platform::Session& store = session();
  Leg::objects(store).select_for_update().get(*id);
  platform::QuerySet(store, status_class()).filter("leg", *id).select_for_update().all();
}

bool Leg::save_new(platform::SaveArgs args) {
  platform::Session& store = session();
  const bool allocate = !tunnel_port;
  if (allocate) tunnel_port = get_next_tunnel_port(store);
  ConfigSaveMixin::save(args);
  save_new_configuration();
  store.host().signals().bond_child_created.send({&leg_class(), *this, user_});
  module_logger(store.host()).info("Added leg {}", *id);
  return allocate;
}

void Leg::save_existing(platform::SaveArgs args) {
  platform::Session& store = session();
  args.force_update = true;
  auto old_leg = platform::load_record(store, leg_class(), *id);
  const Leg& stored = static_cast<const Leg&>(*old_leg);
  if (stored.down_speed != down_speed || stored.up_speed != up_speed) {
    // Rates the nodes adjusted to the old speeds no longer apply.
    platform::QuerySet(store, status_class())
        .filter("leg", *id)
        .update({{"adjusted_tx_rate", platform::Value{}}, {"adjusted_tx_rate_updated", platform::Value{}}});
  }
  ConfigSaveMixin::save(args);
  const nlohmann::ordered_json diff_v1 = get_config_changes_v1();
  const nlohmann::ordered_json diff_v2 = get_config_changes_v2();
  store.host().signals().bond_child_updated.send({&leg_class(), *this, diff_v1, diff_v2, user_});
  save_new_configuration();
  module_logger(store.host()).debug("Changed leg {}.", *id);
}

void Leg::remove(platform::DeleteArgs args) {
  if (is_plain_leg(*this)) {
    throw platform::NotImplementedError("Delete should be called only on inherited Leg objects.");
  }
  platform::Session& store = session();
  in_transaction(store, [&] {
    // The rows the delete reaches, locked as a save locks them, before the
    // store's cascade takes them in an order of its own.
    lock_rows();
    const std::int64_t removed = *id;
    ConfigSaveMixin::remove(std::move(args));
    record_changes(store, {removed});
    store.host().signals().bond_child_deleted.send({&leg_class(), *this, user_});
    module_logger(store.host()).info("Removed leg {}", *id);
  });
}

}  // namespace zkcore::leg
