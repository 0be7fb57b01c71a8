#include "zkcore_leg/app/leg_index.h"

#include <algorithm>
#include <set>
#include <utility>

#include "zkcore_leg/app/leg_chunks.h"
#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/interface.h"

namespace zkcore::app {
namespace {

using zkcore::leg::Leg;
using Chunk = LegSnapshot::Chunk;
using Bonds = LegSnapshot::Bonds;

// Changes read from the feed per query while catching up.
constexpr std::size_t kChangesPerRead = 10000;
// A chunk that grows past this is split in two.
constexpr std::size_t kLargestChunk = 2 * kLegsPerChunk;

struct BondsRead {
  std::shared_ptr<const Bonds> bonds;
  std::map<std::int64_t, LegIndex::BondInputs> inputs;
};

BondsRead read_bonds(zkcore::platform::Session& session) {
  auto bonds = std::make_shared<Bonds>();
  std::map<std::int64_t, LegIndex::BondInputs> inputs;
  for (const auto& bond : zkcore::platform::Bond::objects(session)
                              .only({"name", "space", "bonder", "current_aggregator", "tunnel_service_started_agg",
                                     "tunnel_service_started_bonder"})
                              .all()) {
    bonds->emplace(*bond->id, LegSnapshot::Bond{bond->name, bond->space.id()});
    inputs.emplace(*bond->id,
                   LegIndex::BondInputs{bond->bonder.id(), bond->current_aggregator.id(),
                                        bond->tunnel_service_started_agg, bond->tunnel_service_started_bonder});
  }
  return {std::move(bonds), std::move(inputs)};
}

std::map<std::int64_t, std::string> read_interface_names(zkcore::platform::Session& session) {
  std::map<std::int64_t, std::string> names;
  for (const auto& interface : zkcore::platform::Interface::objects(session).only({"ifname"}).all()) {
    names.emplace(*interface->id, interface->ifname);
  }
  return names;
}

std::optional<std::string_view> name_in(const std::map<std::int64_t, std::string>& names, std::int64_t id) {
  auto found = names.find(id);
  return found == names.end() ? std::nullopt : std::optional<std::string_view>(found->second);
}

Chunk facts_of_legs(zkcore::platform::Session& session, std::vector<std::int64_t> ids) {
  Chunk chunk;
  chunk.reserve(ids.size());
  for (const auto& leg : load_listed_legs(session, std::move(ids))) chunk.push_back(facts_of(*leg));
  return chunk;
}

std::vector<std::int64_t> every_leg_id(zkcore::platform::Session& session) {
  std::vector<std::int64_t> ids;
  for (const zkcore::platform::Value& id : Leg::objects(session).order_by({"pk"}).values_list("pk")) {
    ids.push_back(zkcore::platform::as_int(id));
  }
  return ids;
}

std::shared_ptr<const LegSnapshot> every_leg(zkcore::platform::Session& session, std::int64_t change,
                                             std::shared_ptr<const Bonds> bonds) {
  std::vector<std::shared_ptr<const Chunk>> chunks;
  for_each_chunk(every_leg_id(session), [&](std::vector<std::int64_t> chunk) {
    Chunk facts = facts_of_legs(session, std::move(chunk));
    if (!facts.empty()) chunks.push_back(std::make_shared<const Chunk>(std::move(facts)));
  });
  return std::make_shared<const LegSnapshot>(change, std::move(chunks), std::move(bonds));
}

// `chunk` with the changes of [begin, end) merged in, in id order.
Chunk merged(const Chunk& chunk, LegSnapshot::Changes::const_iterator begin, LegSnapshot::Changes::const_iterator end) {
  Chunk out;
  out.reserve(chunk.size() + static_cast<std::size_t>(std::distance(begin, end)));
  auto change = begin;
  auto take_changes_before = [&](std::int64_t id) {
    for (; change != end && change->first < id; ++change) {
      if (change->second) out.push_back(*change->second);
    }
  };
  for (const LegFacts& facts : chunk) {
    take_changes_before(facts.leg);
    if (change != end && change->first == facts.leg) {
      if (change->second) out.push_back(*change->second);
      ++change;
    } else {
      out.push_back(facts);
    }
  }
  for (; change != end; ++change) {
    if (change->second) out.push_back(*change->second);
  }
  return out;
}

// Appends `chunk` to `chunks`, in pieces of at most kLargestChunk.
void append_split(std::vector<std::shared_ptr<const Chunk>>& chunks, Chunk chunk) {
  if (chunk.empty()) return;
  if (chunk.size() <= kLargestChunk) {
    chunks.push_back(std::make_shared<const Chunk>(std::move(chunk)));
    return;
  }
  for (std::size_t begin = 0; begin < chunk.size(); begin += kLegsPerChunk) {
    std::size_t end = std::min(chunk.size(), begin + kLegsPerChunk);
    chunks.push_back(std::make_shared<const Chunk>(std::make_move_iterator(chunk.begin() + begin),
                                                   std::make_move_iterator(chunk.begin() + end)));
  }
}

}  // namespace

LegSnapshot::LegSnapshot(std::int64_t change, std::vector<std::shared_ptr<const Chunk>> chunks,
                         std::shared_ptr<const Bonds> bonds)
    : change_(change), chunks_(std::move(chunks)), bonds_(std::move(bonds)) {
  for (const auto& chunk : chunks_) size_ += chunk->size();
}

const LegSnapshot::Bond* LegSnapshot::bond(std::int64_t id) const {
  auto found = bonds_->find(id);
  return found == bonds_->end() ? nullptr : &found->second;
}

// Each change falls in the last chunk whose first leg is not after it (the
// first chunk for a leg before every other); a chunk no change falls in is
// shared as it is.
LegSnapshot LegSnapshot::with(const Changes& changes, std::int64_t change, std::shared_ptr<const Bonds> bonds) const {
  std::vector<std::shared_ptr<const Chunk>> chunks;
  chunks.reserve(chunks_.size() + 1);
  auto next_change = changes.begin();
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    auto end = i + 1 < chunks_.size() ? changes.lower_bound(chunks_[i + 1]->front().leg) : changes.end();
    if (next_change == end) {
      chunks.push_back(chunks_[i]);
    } else {
      append_split(chunks, merged(*chunks_[i], next_change, end));
    }
    next_change = end;
  }
  if (chunks_.empty()) append_split(chunks, merged(Chunk{}, changes.begin(), changes.end()));
  return LegSnapshot(change, std::move(chunks), std::move(bonds));
}

std::shared_ptr<const LegSnapshot> read_snapshot(zkcore::platform::Session& session) {
  const std::int64_t change = zkcore::leg::current_change(session);
  return every_leg(session, change, read_bonds(session).bonds);
}

void each_chunk_snapshot(zkcore::platform::Session& session, const std::function<void(const LegSnapshot&)>& visit) {
  const std::int64_t change = zkcore::leg::current_change(session);
  std::shared_ptr<const Bonds> bonds = read_bonds(session).bonds;
  for_each_chunk(every_leg_id(session), [&](std::vector<std::int64_t> chunk) {
    Chunk facts = facts_of_legs(session, std::move(chunk));
    if (!facts.empty()) visit(LegSnapshot(change, {std::make_shared<const Chunk>(std::move(facts))}, bonds));
  });
}

std::shared_ptr<const LegSnapshot> LegIndex::current(zkcore::platform::Session& session, bool texts) {
  const std::lock_guard lock(mutex_);
  if (!snapshot_) {
    install(whole_read(session));
  } else {
    snapshot_ = refreshed(session, texts);
  }
  return snapshot_;
}

void LegIndex::reread(zkcore::platform::Session& session) {
  WholeRead read = whole_read(session);
  const std::lock_guard lock(mutex_);
  install(std::move(read));
}

// What the legs' facts are made of is read before the legs themselves: a
// change between the two is then seen twice (once in the legs, again at the
// next refresh), never missed.
LegIndex::WholeRead LegIndex::whole_read(zkcore::platform::Session& session) {
  const std::int64_t change = zkcore::leg::current_change(session);
  BondsRead bonds = read_bonds(session);
  std::map<std::int64_t, std::string> names = read_interface_names(session);
  return {every_leg(session, change, std::move(bonds.bonds)), std::move(bonds.inputs), std::move(names)};
}

// A read older than the snapshot it replaces is caught up by the next
// refresh, from its own counter and its own bonds and names.
void LegIndex::install(WholeRead read) {
  snapshot_ = std::move(read.snapshot);
  bond_inputs_ = std::move(read.bond_inputs);
  interface_names_ = std::move(read.interface_names);
}

// As in a whole read, the bonds and the interfaces' names are read before
// the legs.
std::shared_ptr<const LegSnapshot> LegIndex::refreshed(zkcore::platform::Session& session, bool texts) {
  std::set<std::int64_t> ids;
  std::int64_t change = snapshot_->change();
  for (bool more = true; more;) {
    zkcore::leg::ChangedLegs changed = zkcore::leg::changed_since(session, change, kChangesPerRead);
    ids.insert(changed.legs.begin(), changed.legs.end());
    change = changed.up_to;
    more = changed.more;
  }
  BondsRead bonds = read_bonds(session);
  std::set<std::int64_t> moved_bonds;
  for (const auto& [id, inputs] : bond_inputs_) {
    auto now = bonds.inputs.find(id);
    if (now == bonds.inputs.end() || now->second != inputs) moved_bonds.insert(id);
  }
  std::map<std::int64_t, std::string> names;
  if (texts) names = read_interface_names(session);
  snapshot_->each([&](const LegFacts& facts) {
    if (moved_bonds.contains(facts.bond)) ids.insert(facts.leg);
    if (texts && facts.interface) {
      if (name_in(interface_names_, *facts.interface) != name_in(names, *facts.interface)) ids.insert(facts.leg);
    }
  });
  bond_inputs_ = std::move(bonds.inputs);
  if (texts) interface_names_ = std::move(names);
  std::shared_ptr<const Bonds> bond_names = snapshot_->bonds();
  if (*bonds.bonds != *bond_names) bond_names = std::move(bonds.bonds);
  if (ids.empty() && change == snapshot_->change() && bond_names == snapshot_->bonds()) return snapshot_;
  LegSnapshot::Changes changes;
  for (std::int64_t id : ids) changes.emplace(id, std::nullopt);
  for_each_chunk(std::vector<std::int64_t>(ids.begin(), ids.end()), [&](std::vector<std::int64_t> chunk) {
    for (LegFacts& facts : facts_of_legs(session, std::move(chunk))) changes[facts.leg] = std::move(facts);
  });
  return std::make_shared<const LegSnapshot>(snapshot_->with(changes, change, std::move(bond_names)));
}

}  // namespace zkcore::app
