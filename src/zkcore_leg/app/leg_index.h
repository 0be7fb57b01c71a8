#pragma once
// The facts of every leg (leg_facts.h) at one change of the change feed:
// what the lists, the summary and the metrics read instead of evaluating
// every leg at each request.
//
// A LegSnapshot is immutable: the legs' facts in id order, in chunks shared
// between snapshots, and the bonds' names and spaces. A LegIndex (one per
// service) keeps the current snapshot and brings it up to date at each
// request from the change feed: it reads only the legs the feed names since
// the snapshot's counter, and makes a new snapshot that shares every
// untouched chunk. What the feed does not name (a bond's new aggregator or
// name, an interface's new name, records loaded from a fixture) shows when
// the index reads every leg again (reread, which the service does each
// minute). A request holds its snapshot for as long as it writes its
// answer, without a lock; the index holds one snapshot, about 300 bytes per
// leg.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zkcore_leg/app/leg_facts.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {

class LegSnapshot {
 public:
  using Chunk = std::vector<LegFacts>;  // in id order, never empty
  struct Bond {
    std::string name;
    std::optional<std::int64_t> space;
    bool operator==(const Bond&) const = default;
  };
  using Bonds = std::map<std::int64_t, Bond>;
  // Each leg's new facts, or no value for a leg that is gone.
  using Changes = std::map<std::int64_t, std::optional<LegFacts>>;

  LegSnapshot(std::int64_t change, std::vector<std::shared_ptr<const Chunk>> chunks,
              std::shared_ptr<const Bonds> bonds);

  // The change feed's counter that the snapshot has seen.
  std::int64_t change() const { return change_; }
  std::size_t size() const { return size_; }
  // The bond's name and space; nullptr for a bond the snapshot does not know.
  const Bond* bond(std::int64_t id) const;
  const std::shared_ptr<const Bonds>& bonds() const { return bonds_; }
  const std::vector<std::shared_ptr<const Chunk>>& chunks() const { return chunks_; }

  template <class Visit>
  void each(Visit&& visit) const {
    for (const auto& chunk : chunks_) {
      for (const LegFacts& facts : *chunk) visit(facts);
    }
  }

  // This snapshot with `changes` applied, at `change`, with `bonds`: the
  // chunks no change falls in are shared.
  LegSnapshot with(const Changes& changes, std::int64_t change, std::shared_ptr<const Bonds> bonds) const;

 private:
  std::int64_t change_ = 0;
  std::vector<std::shared_ptr<const Chunk>> chunks_;
  std::shared_ptr<const Bonds> bonds_;
  std::size_t size_ = 0;
};

// Every leg's facts, read now: a few queries per chunk of legs.
std::shared_ptr<const LegSnapshot> read_snapshot(zkcore::platform::Session& session);

// The same a chunk at a time: `visit` gets a snapshot of one chunk of legs
// (with every bond) at a time, in id order, that lives for the call only;
// for a caller that passes over the fleet once and need not hold it.
void each_chunk_snapshot(zkcore::platform::Session& session, const std::function<void(const LegSnapshot&)>& visit);

class LegIndex {
 public:
  // The snapshot at the store's current change, read whole at the first
  // call.
  std::shared_ptr<const LegSnapshot> current(zkcore::platform::Session& session);
  // Reads every leg again, without holding up current() meanwhile, and
  // takes the read as the snapshot: what the change feed does not name
  // shows from then on.
  void reread(zkcore::platform::Session& session);

 private:
  std::shared_ptr<const LegSnapshot> refreshed(zkcore::platform::Session& session) const;

  std::mutex mutex_;
  std::shared_ptr<const LegSnapshot> snapshot_;
};

}  // namespace zkcore::app
