/*
 * Builds snapshots of the legs' facts and keeps one current for its callers. A full read takes the
 * feed's counter, then the bonds, then the legs a chunk at a time; a refresh asks the feed which
 * legs changed since that counter, loads those again and merges them into the chunks they fall in.
 * Both paths rest on chunks that are in id order and not empty, since the merge finds a change's
 * chunk by the first leg of the next one. The mutex guards only the pointer to the current
 * snapshot: a snapshot itself does not change, so readers need no lock.
 */
#include "zkcore_leg/app/leg_index.h"

#include <algorithm>
#include <set>
#include <utility>

#include "zkcore_leg/app/leg_chunks.h"
#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/bond.h"

namespace zkcore::app {
namespace {

using zkcore::leg::Leg;
using Chunk = LegSnapshot::Chunk;
using Bonds = LegSnapshot::Bonds;

// Changes read from the feed per query while catching up.
constexpr std::size_t kChangesPerRead = 10000;
// A chunk that grows past this is split in two.
constexpr std::size_t kLargestChunk = 2 * kLegsPerChunk;

std::shared_ptr<const Bonds> read_bonds(zkcore::platform::Session& session) {
  auto bonds = std::make_shared<Bonds>();
  for (const auto& bond : zkcore::platform::Bond::objects(session).only({"name", "space"}).all()) {
    bonds->emplace(*bond->id, LegSnapshot::Bond{bond->name, bond->space.id()});
  }
  return bonds;
}

// The result can be shorter than `ids`: a leg deleted since its id was listed yields no facts,
// which the callers rely on to drop it.
Chunk facts_of_legs(zkcore::platform::Session& session, std::vector<std::int64_t> ids) {
  Chunk chunk;
  chunk.reserve(ids.size());
  for (const auto& leg : load_listed_legs(session, std::move(ids))) chunk.push_back(facts_of(*leg));
  return chunk;
}

// The order by key is what puts the legs, and so the chunks cut from this list, in id order.
std::vector<std::int64_t> every_leg_id(zkcore::platform::Session& session) {
  std::vector<std::int64_t> ids;
  for (const zkcore::platform::Value& id : Leg::objects(session).order_by({"pk"}).values_list("pk")) {
    ids.push_back(zkcore::platform::as_int(id));
  }
  return ids;
}

// `change` is taken as a parameter because the caller must have read the counter before this
// starts to read legs.
std::shared_ptr<const LegSnapshot> every_leg(zkcore::platform::Session& session, std::int64_t change,
                                             std::shared_ptr<const Bonds> bonds) {
  std::vector<std::shared_ptr<const Chunk>> chunks;
  for_each_chunk(every_leg_id(session), [&](std::vector<std::int64_t> chunk) {
    Chunk facts = facts_of_legs(session, std::move(chunk));
    // A chunk whose legs were all deleted since their ids were read is left out: with() calls
    // front() on the chunks, which an empty one does not allow.
    if (!facts.empty()) chunks.push_back(std::make_shared<const Chunk>(std::move(facts)));
  });
  return std::make_shared<const LegSnapshot>(change, std::move(chunks), std::move(bonds));
}

// `chunk` with the changes of [begin, end) merged in, in id order.
Chunk merged(const Chunk& chunk, LegSnapshot::Changes::const_iterator begin, LegSnapshot::Changes::const_iterator end) {
  // Walks both ordered sequences side by side. With legs 1, 3, 5 and changes 2 (facts), 3 (no
  // value) and 6 (facts), the result is 1, 2, 5, 6: 2 is new, 3 is gone and 6 comes from the loop
  // after the last leg.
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
      // Steps past the change that replaced or removed this leg, or the loop at the end would add
      // it a second time.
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
  // Every leg of a chunk may have been removed; the chunk then disappears from the snapshot.
  if (chunk.empty()) return;
  if (chunk.size() <= kLargestChunk) {
    chunks.push_back(std::make_shared<const Chunk>(std::move(chunk)));
    return;
  }
  // Cuts at kLegsPerChunk and not at the limit, so that the pieces have room to grow before the
  // next split. One leg over the limit gives two pieces of kLegsPerChunk and one of a single leg.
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
  // Counts from the member, as the parameter has been moved from by now.
  for (const auto& chunk : chunks_) size_ += chunk->size();
}

// The pointer is into the bonds map, so it is valid for as long as a snapshot or another holder
// keeps that map.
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
    // The end of this chunk's changes is the first change at or after the next chunk's first leg.
    // With chunks 1, 5 and 9, 12, a change of leg 7 goes to the first chunk and one of leg 9 to
    // the second; the last chunk takes all that remain.
    auto end = i + 1 < chunks_.size() ? changes.lower_bound(chunks_[i + 1]->front().leg) : changes.end();
    if (next_change == end) {
      chunks.push_back(chunks_[i]);
    } else {
      append_split(chunks, merged(*chunks_[i], next_change, end));
    }
    next_change = end;
  }
  // With no chunk to fall in, the changes make the first chunks themselves.
  if (chunks_.empty()) append_split(chunks, merged(Chunk{}, changes.begin(), changes.end()));
  return LegSnapshot(change, std::move(chunks), std::move(bonds));
}

std::shared_ptr<const LegSnapshot> read_snapshot(zkcore::platform::Session& session) {
  const std::int64_t change = zkcore::leg::current_change(session);
  return every_leg(session, change, read_bonds(session));
}

void each_chunk_snapshot(zkcore::platform::Session& session, const std::function<void(const LegSnapshot&)>& visit) {
  const std::int64_t change = zkcore::leg::current_change(session);
  // The bonds are read once and shared by every snapshot handed out, as is the counter.
  std::shared_ptr<const Bonds> bonds = read_bonds(session);
  for_each_chunk(every_leg_id(session), [&](std::vector<std::int64_t> chunk) {
    Chunk facts = facts_of_legs(session, std::move(chunk));
    if (!facts.empty()) visit(LegSnapshot(change, {std::make_shared<const Chunk>(std::move(facts))}, bonds));
  });
}

std::shared_ptr<const LegSnapshot> LegIndex::current(zkcore::platform::Session& session) {
  // Held through the queries, so that callers who arrive together refresh one after another, each
  // from the snapshot the last one left. If a read throws, the old snapshot stays in place.
  const std::lock_guard lock(mutex_);
  snapshot_ = snapshot_ ? refreshed(session) : read_snapshot(session);
  return snapshot_;
}

// A read older than the snapshot it replaces is caught up by the next
// refresh, from its own counter.
void LegIndex::reread(zkcore::platform::Session& session) {
  // The long read happens before the lock is taken, so current() goes on serving the old snapshot.
  std::shared_ptr<const LegSnapshot> read = read_snapshot(session);
  const std::lock_guard lock(mutex_);
  snapshot_ = std::move(read);
}

// The counter is read before the legs: a change between the two is then
// seen twice (once in the legs, again at the next refresh), never missed.
std::shared_ptr<const LegSnapshot> LegIndex::refreshed(zkcore::platform::Session& session) const {
  std::set<std::int64_t> ids;
  std::int64_t change = snapshot_->change();
  for (bool more = true; more;) {
    zkcore::leg::ChangedLegs changed = zkcore::leg::changed_since(session, change, kChangesPerRead);
    // The set keeps one entry for a leg that the feed names in several reads, so it is loaded
    // once.
    ids.insert(changed.legs.begin(), changed.legs.end());
    change = changed.up_to;
    more = changed.more;
  }
  // Nothing moved, so the same object is returned. If the counter moved but named no leg, a new
  // snapshot is still made to record it, sharing every chunk.
  if (ids.empty() && change == snapshot_->change()) return snapshot_;
  LegSnapshot::Changes changes;
  // Each named leg starts as gone; the load below fills in those that still exist, and what stays
  // without a value is removed by the merge.
  for (std::int64_t id : ids) changes.emplace(id, std::nullopt);
  for_each_chunk(std::vector<std::int64_t>(ids.begin(), ids.end()), [&](std::vector<std::int64_t> chunk) {
    for (LegFacts& facts : facts_of_legs(session, std::move(chunk))) changes[facts.leg] = std::move(facts);
  });
  return std::make_shared<const LegSnapshot>(snapshot_->with(changes, change, snapshot_->bonds()));
}

}  // namespace zkcore::app
