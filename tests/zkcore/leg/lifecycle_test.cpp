// Keeping legs: tunnel port allocation, validation, saving and deletion with
// their signals and log lines, the configuration documents every leg adds to,
// and the MTU detection request.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/module_logger.h"
#include "zkcore_leg/leg/receivers.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/services/capabilities.h"

namespace {

using nlohmann::json;
using test_support::ConcreteLeg;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;
using zkcore::platform::LogLevel;
using zkcore::platform::LogRecord;

// Fixture for tests that go through the leg's own save and remove. Each test starts with no
// reserved tunnel ports and with a log capture running, and the helpers separate rows written
// directly from legs that take the full path.
class LifecycleTest : public test_support::LegStoreTest {
 protected:
  void SetUp() override {
    LegStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before host_ and session_ are used.
    if (IsSkipped() || HasFatalFailure()) return;
    Leg::clear_cache(*session_);
    // The level is lowered to debug because the "Changed leg" line is logged at that level and
    // would otherwise be missing from the capture.
    host_->logging().set_level(LogLevel::debug);
    log_ = host_->logging().capture();
  }

  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&ConcreteLeg::record_type()};
  }

  // Reads the reserved list in its stored order, which the tests compare exactly. Tests that
  // expect no entry at all ask cache_exists instead, since an absent entry and an empty list are
  // different outcomes.
  std::vector<std::int64_t> reserved() {
    return host_->cache().get_cache("leg_tunnel_port").get<std::vector<std::int64_t>>();
  }
  void reserve(const std::vector<std::int64_t>& ports) { host_->cache().update_cache("leg_tunnel_port", ports); }

  // A leg stored directly, without the lifecycle, with the given port.
  std::int64_t stored_with_port(std::optional<std::int64_t> port) {
    // save_record writes the row and nothing more: no port is allocated, the reserved list stays
    // as it is, and an empty port is stored as given.
    auto leg = new_leg<ConcreteLeg>();
    leg->tunnel_port = port;
    zkcore::platform::save_record(*leg);
    return *leg->id;
  }

  std::unique_ptr<ConcreteLeg> unsaved_leg() {
    auto leg = new_leg<ConcreteLeg>();
    // Clearing the port is what makes a later save() allocate one; a leg that arrives with a port
    // keeps it.
    leg->tunnel_port.reset();
    return leg;
  }

  std::vector<LogRecord> leg_log() const { return log_->of(zkcore::leg::kModuleLoggerName); }

  std::int64_t bond_updates() { return bond_->leg_updates(); }

  std::shared_ptr<zkcore::platform::LogCapture> log_;
};

// --- Tunnel ports ------------------------------------------------------------

struct AllocationCase {
  const char* name;
  std::int64_t start;
  std::vector<std::optional<std::int64_t>> stored;
  std::vector<std::int64_t> reserved;
  std::int64_t expected;
  // The full list after the allocation, in order: the ports reserved before, then the new one at
  // the end.
  std::vector<std::int64_t> reserved_after;
};

TEST_F(LifecycleTest, AllocationGoesAboveEverythingStoredAndReserved) {
  // The new port is one above the highest port stored or reserved: stored 5000 with reserved 5003
  // and 5001 gives 5004. The start counts only when there is no such port, so 7000 is ignored once
  // 5000 is stored. If the result would pass 65535, the search restarts at the start and takes the
  // first gap: 5000 stored, 5001 reserved, 5002 stored, so 5003.
  const std::vector<AllocationCase> cases = {
      {"nothing stored or reserved", 7000, {}, {}, 7000, {7000}},
      {"reserved ports above the stored", 7000, {5000}, {5003, 5001}, 5004, {5003, 5001, 5004}},
      {"stored ports above the reserved", 7000, {5000}, {4000}, 5001, {4000, 5001}},
      {"largest stored port 0 counts as none", 7000, {0}, {}, 7000, {7000}},
      {"no lower bound when the start was raised", 7000, {5000}, {}, 5001, {5001}},
      {"above the range: the lowest free port", 5000, {65535, 5000, 5002}, {5001}, 5003, {5001, 5003}},
      {"above the range: the start itself when it is free", 5000, {65535, 5001}, {}, 5000, {5000}},
      {"above the range by the reserved list", 5000, {5000}, {65535}, 5001, {65535, 5001}},
  };
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows and reserved ports of the previous case both have to go, since either would raise the
    // next result. The list is cleared after the rows are stored and then filled only for cases
    // that name reserved ports, so the others run with no cache entry at all.
    Leg::objects(*session_).remove();
    host_->settings().set("TUNNEL_PORT_START", c.start);
    for (auto port : c.stored) stored_with_port(port);
    Leg::clear_cache(*session_);
    if (!c.reserved.empty()) reserve(c.reserved);
    EXPECT_EQ(Leg::get_next_tunnel_port(*session_), c.expected);
    EXPECT_EQ(reserved(), c.reserved_after);
  }
}

TEST_F(LifecycleTest, AllocationsBeforeTheLegsAreStoredNeverRepeatAPort) {
  stored_with_port(5000);
  EXPECT_EQ(Leg::get_next_tunnel_port(*session_), 5001);
  // No leg with port 5001 has been stored between the calls; the second one avoids it solely
  // because the first left it in the reserved list.
  EXPECT_EQ(Leg::get_next_tunnel_port(*session_), 5002);
  EXPECT_EQ(reserved(), (std::vector<std::int64_t>{5001, 5002}));
}

TEST_F(LifecycleTest, AnExhaustedRangeFailsLeavesTheListAndReleasesTheLock) {
  host_->settings().set("TUNNEL_PORT_START", std::int64_t{65533});
  // Every port from the start to the end is taken: 65533 and 65535 by rows, 65534 by the reserved
  // list. The highest is already 65535, so the search for a gap runs over these three and finds
  // none.
  stored_with_port(65533);
  stored_with_port(65535);
  reserve({65534});
  // The second attempt shows that the failure released the allocation lock; were it still held,
  // this call could not reach the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Leg::get_next_tunnel_port(*session_);
      FAIL() << "a port was allocated from a full range";
    } catch (const zkcore::platform::ValidationError& e) {
      EXPECT_EQ(e.messages(), std::vector<std::string>{"Tunnel port range exhausted. Cannot allocate port"});
      // The message is attached to no field, as the fault lies in the range and not in a value of
      // one leg.
      EXPECT_TRUE(e.fields().empty());
    }
  }
  EXPECT_EQ(reserved(), std::vector<std::int64_t>{65534});
}

TEST_F(LifecycleTest, AStartOutsideThePortRangeIsAConfigurationErrorNamingTheEntry) {
  for (std::int64_t start : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{65536}}) {
    SCOPED_TRACE(start);
    host_->settings().set("TUNNEL_PORT_START", start);
    try {
      Leg::get_next_tunnel_port(*session_);
      ADD_FAILURE() << "allocated a port";
    } catch (const zkcore::platform::ConfigurationError& e) {
      EXPECT_EQ(std::string(e.what()),
                "setting TUNNEL_PORT_START must be a port from 1 to 65535, not " + std::to_string(start));
    }
    // The start is checked before anything is written, so a refused value leaves no cache entry
    // behind.
    EXPECT_FALSE(host_->cache().cache_exists("leg_tunnel_port"));
  }
  // The lock was released; the range's ends are ports.
  for (std::int64_t start : {std::int64_t{1}, std::int64_t{65535}}) {
    host_->settings().set("TUNNEL_PORT_START", start);
    // Without this the port reserved in the first round would decide the second: with 1 in the
    // list the result would be 2 and not 65535.
    Leg::clear_cache(*session_);
    EXPECT_EQ(Leg::get_next_tunnel_port(*session_), start);
  }
}

TEST_F(LifecycleTest, RemovalTakesOutOnlyTheLegsPortAndWritesNothingWhenItIsNotReserved) {
  auto leg = unsaved_leg();
  // The leg is never stored; removal works from the port on the object and the reserved list
  // alone.
  leg->tunnel_port = 5002;
  leg->remove_cached_tunnel_port();
  EXPECT_FALSE(host_->cache().cache_exists("leg_tunnel_port"));  // nothing written back

  reserve({5003, 5002, 5001, 5002});
  leg->remove_cached_tunnel_port();
  // One call takes out one occurrence. Of the two 5002 entries the first goes and the last stays,
  // and the order of the others is kept.
  EXPECT_EQ(reserved(), (std::vector<std::int64_t>{5003, 5001, 5002}));
}

// --- Saving ------------------------------------------------------------------

TEST_F(LifecycleTest, SavingANewLegAllocatesAPortAnnouncesItAndReleasesThePortAfterCommit) {
  auto user = stored<zkcore::platform::User>();
  std::vector<std::string> seen;
  // The handler runs inside save(), so its expectation on config_v1 checks the order of steps
  // there: a listener can already read the recorded configuration.
  host_->signals().bond_child_created.connect([&](const zkcore::platform::ChildEvent& e) {
    auto& leg = static_cast<Leg&>(e.instance);
    seen.push_back(e.sender->name + " " + std::to_string(*leg.id) + " by " + std::to_string(*e.user->id));
    EXPECT_TRUE(leg.config_v1().has_value()) << "the configuration is recorded before the announcement";
  });
  // The bond counts leg events only once its receiver is connected for this sender type; without
  // this line bond_updates() below would not reach 1.
  zkcore::leg::connect_on_leg_updated(host_->signals(), ConcreteLeg::record_type());

  auto leg = unsaved_leg();
  leg->user_ = user;
  // The outer transaction makes the two moments visible. Inside it the row is not committed and
  // port 5000 must stay reserved, so that other sessions, which cannot see the row yet, do not
  // take it; after the commit the row itself protects the port.
  session_->atomic([&] {
    leg->save();
    EXPECT_EQ(reserved(), std::vector<std::int64_t>{*leg->tunnel_port}) << "reserved until commit";
  });

  EXPECT_EQ(leg->tunnel_port, 5000);
  EXPECT_EQ(ConcreteLeg::objects(*session_).get(*leg->id)->tunnel_port, 5000);
  EXPECT_EQ(seen,
            std::vector<std::string>{"ConcreteLeg " + std::to_string(*leg->id) + " by " + std::to_string(*user->id)});
  EXPECT_EQ(bond_updates(), 1);
  EXPECT_EQ(leg_log(), (std::vector<LogRecord>{
                           {zkcore::leg::kModuleLoggerName, LogLevel::info, "Added leg " + std::to_string(*leg->id)}}));
  EXPECT_TRUE(reserved().empty());
}

TEST_F(LifecycleTest, ARolledBackSaveKeepsItsPortReserved) {
  auto leg = unsaved_leg();
  try {
    session_->atomic([&] {
      leg->save();
      // Leaving atomic by an exception rolls the row back, and the release tied to the commit does
      // not run. Port 5000 therefore stays in the list without a leg, and the next allocation
      // gives 5001.
      throw std::runtime_error("the caller gives up");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(reserved(), std::vector<std::int64_t>{5000});
  EXPECT_EQ(Leg::objects(*session_).count(), 0);
  EXPECT_EQ(Leg::get_next_tunnel_port(*session_), 5001);
}

TEST_F(LifecycleTest, ASaveWithoutATransactionRunsInOneOfItsOwn) {
  auto leg = unsaved_leg();
  leg->save();
  EXPECT_FALSE(session_->in_transaction());
  // An empty list here means the commit has happened, since the port is released only after it.
  EXPECT_TRUE(reserved().empty());
  EXPECT_TRUE(ConcreteLeg::objects(*session_).filter("pk", *leg->id).exists());
}

TEST_F(LifecycleTest, AGivenPortIsKeptEvenWhenItIsZero) {
  auto leg = unsaved_leg();
  // Zero is a value in the optional, not its absence. Allocation depends on whether a port is set,
  // so save() must not treat 0 as missing.
  leg->tunnel_port = 0;
  leg->save();
  EXPECT_EQ(Leg::objects(*session_).get(*leg->id)->tunnel_port, 0);
  EXPECT_FALSE(host_->cache().cache_exists("leg_tunnel_port")) << "nothing allocated, nothing to release";
}

TEST_F(LifecycleTest, APlainLegIsNeitherSavedNorDeleted) {
  auto leg = new_leg<Leg>();
  try {
    leg->save();
    FAIL();
  } catch (const zkcore::platform::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Save should be called only on inherited Leg objects.");
  }
  auto stored = unsaved_leg();
  stored->save();
  // Loaded through Leg, the object is a plain leg although its row belongs to a ConcreteLeg. The
  // refusal goes by the type of the object, and the row must still be there afterwards.
  auto as_plain = Leg::objects(*session_).get(*stored->id);
  try {
    as_plain->remove();
    FAIL();
  } catch (const zkcore::platform::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Delete should be called only on inherited Leg objects.");
  }
  EXPECT_EQ(Leg::objects(*session_).count(), 1);
  EXPECT_EQ(leg_log().size(), 1u);  // only the one "Added leg"
}

TEST_F(LifecycleTest, SavingAnExistingLegAnnouncesItsChangesAndClearsStaleAdjustedRates) {
  auto leg = unsaved_leg();
  leg->save();
  auto status = zkcore::platform::create<LegStatus>(*session_);
  status->leg.set_id(leg->id);
  status->reporter.set_id(bonder_->id);
  status->adjusted_tx_rate = 40;
  // The epoch is still a set value, so the later comparison with nullopt can tell a cleared time
  // from one left alone.
  status->adjusted_tx_rate_updated = zkcore::platform::Timestamp{};
  zkcore::platform::save_record(*status);
  // The report is read from the store each time because the save changes the row; the status
  // object held here would keep showing 40.
  auto adjusted = [&] { return LegStatus::objects(*session_).get(*status->id)->adjusted_tx_rate; };

  std::vector<json> diffs;
  host_->signals().bond_child_updated.connect([&](const zkcore::platform::ChildUpdatedEvent& e) {
    // Both differences are turned to text and parsed again, so they can be compared as nlohmann
    // values whatever type the event carries.
    diffs.push_back(json{{"v1", json::parse(e.diff_v1.dump())}, {"v2", json::parse(e.diff_v2.dump())}});
  });
  log_->clear();

  leg->note = "moved";
  leg->save();
  EXPECT_EQ(adjusted(), 40) << "the speeds did not change";
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0]["v1"], (json{{"note", "moved"}}));
  EXPECT_EQ(diffs[0]["v2"], (json{{"note", "moved"}}));
  EXPECT_EQ(leg_log(), (std::vector<LogRecord>{{zkcore::leg::kModuleLoggerName, LogLevel::debug,
                                                "Changed leg " + std::to_string(*leg->id) + "."}}));

  // A change of speed makes the adjusted rate out of date, so both the rate and its time are
  // cleared, unlike after the change of the note.
  leg->up_speed += 1;
  leg->save();
  EXPECT_EQ(adjusted(), std::nullopt);
  EXPECT_EQ(LegStatus::objects(*session_).get(*status->id)->adjusted_tx_rate_updated, std::nullopt);
  // The difference holds up_speed alone. If the save before it had not renewed the recorded
  // configuration, the note would appear here a second time.
  EXPECT_EQ(diffs.back()["v1"], (json{{"up_speed", leg->up_speed}})) << "recorded after the previous save";
}

TEST_F(LifecycleTest, SpeedsAreNormalisedBeforeTheyAreStoredAndCompared) {
  auto leg = unsaved_leg();
  leg->down_speed = 0;
  leg->save();
  auto status = zkcore::platform::create<LegStatus>(*session_);
  status->leg.set_id(leg->id);
  status->reporter.set_id(bonder_->id);
  status->adjusted_tx_rate = 40;
  zkcore::platform::save_record(*status);

  // The object differs from the stored 0 until save() normalises it. Were the comparison made
  // first, it would count as a change of speed and wipe the adjusted rate of 40.
  leg->down_speed = 4.9e-324;  // subnormal: stored as 0, so unchanged
  leg->save();
  EXPECT_EQ(leg->down_speed, 0.0);
  EXPECT_EQ(Leg::objects(*session_).get(*leg->id)->down_speed, 0.0);
  EXPECT_EQ(LegStatus::objects(*session_).get(*status->id)->adjusted_tx_rate, 40);
}

TEST_F(LifecycleTest, AnExistingLegWhoseRowIsGoneIsNotFound) {
  auto leg = unsaved_leg();
  leg->save();
  // The rows go while the object keeps its id. save() then treats the leg as an existing one and
  // fails, and does not quietly insert it again.
  Leg::objects(*session_).remove();
  EXPECT_THROW(leg->save(), Leg::DoesNotExist);
}

TEST_F(LifecycleTest, ConcurrentSavesGetDistinctPortsAndLeaveNothingReserved) {
  constexpr int kThreads = 4, kLegsEach = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the other captures
    // are references to things that outlive the join.
    threads.emplace_back([&, t] {
      try {
        // Each thread opens its own session on the shared host, so the threads meet only in the
        // store and the cache, where the allocation has to keep them apart.
        zkcore::platform::Session session(*host_);
        for (int i = 0; i < kLegsEach; ++i) {
          auto leg = zkcore::platform::create<ConcreteLeg>(session);
          leg->bond.set_id(bond_->id);
          session.atomic([&] { leg->save(); });
        }
      } catch (const std::exception& e) {
        // An exception that left the thread function would end the whole process, so it is kept as
        // text and checked after the join.
        errors[t] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  std::set<std::int64_t> ports;
  for (const auto& port : Leg::objects(*session_).values_list("tunnel_port"))
    ports.insert(zkcore::platform::as_int(port));
  // The set drops repeats, so reaching 4 * 8 = 32 entries proves that no two legs share a port.
  EXPECT_EQ(ports.size(), std::size_t{kThreads * kLegsEach});
  EXPECT_TRUE(reserved().empty());
}

// --- Validation --------------------------------------------------------------

TEST_F(LifecycleTest, OneFailoverLegPerBond) {
  auto first = unsaved_leg();
  first->failover = true;
  EXPECT_NO_THROW(zkcore::platform::full_clean(*first)) << "a new leg excludes nothing and finds no other";
  first->save();
  EXPECT_NO_THROW(zkcore::platform::full_clean(*first)) << "the failover leg excludes itself";

  auto second = unsaved_leg();
  second->failover = true;
  try {
    zkcore::platform::full_clean(*second);
    FAIL();
  } catch (const zkcore::platform::ValidationError& e) {
    EXPECT_EQ(e.messages_for("failover"), std::vector<std::string>{"Only one leg can be set to failover per bond."});
  }
  second->failover = false;
  EXPECT_NO_THROW(zkcore::platform::full_clean(*second));
}

// --- Deletion ----------------------------------------------------------------

TEST_F(LifecycleTest, DeletingALegAnnouncesItOnceItIsGone) {
  zkcore::leg::connect_on_leg_updated(host_->signals(), ConcreteLeg::record_type());
  auto leg = unsaved_leg();
  leg->save();
  // Copied before the removal, so the handler and the log check do not depend on what remove()
  // leaves in the object.
  const std::int64_t id = *leg->id;
  bool gone_when_announced = false;
  host_->signals().bond_child_deleted.connect([&](const zkcore::platform::ChildEvent& e) {
    // The handler queries the store itself, which shows that the row is already deleted at the
    // moment of the announcement.
    gone_when_announced = !Leg::objects(*session_).filter("pk", id).exists();
    EXPECT_EQ(e.sender, &ConcreteLeg::record_type());
  });
  log_->clear();
  leg->remove();
  EXPECT_TRUE(gone_when_announced);
  EXPECT_EQ(bond_updates(), 2);  // created, deleted
  EXPECT_EQ(
      leg_log(),
      (std::vector<LogRecord>{{zkcore::leg::kModuleLoggerName, LogLevel::info, "Removed leg " + std::to_string(id)}}));
}

TEST_F(LifecycleTest, TheBondHearsOnlyOfTheSendersItWasConnectedFor) {
  zkcore::leg::connect_on_leg_updated(host_->signals(), ConcreteLeg::record_type());
  auto leg = unsaved_leg();
  leg->save();
  // The event is sent by hand with the base type as sender, though the instance is a ConcreteLeg.
  // The count stays at 1 from the save, so the receiver goes by the sender and not by the
  // instance.
  host_->signals().bond_child_created.send({&Leg::record_type(), *leg, nullptr});
  EXPECT_EQ(bond_updates(), 1);
}

// --- Configuration documents ---------------------------------------------------

TEST_F(LifecycleTest, EveryDocumentHoldsMinimumMtuZeroAfterTheLegsFields) {
  auto leg = unsaved_leg();
  leg->save();
  for (const auto& document : {leg->get_config_dict_v1(), leg->get_config_dict_v2()}) {
    EXPECT_EQ(document["minimum_mtu"], 0);
    EXPECT_EQ(document["allow_local_web_server_access"], false);
    EXPECT_EQ(document["tunnel_port"], 5000);
    // The one entry beyond the leg's update fields is minimum_mtu, so a field missing from a
    // document or added to it unannounced changes the size.
    EXPECT_EQ(document.size(), Leg::leg_config_update_fields.size() + 1);
  }
  const auto fields = leg->get_config_update_fields();
  EXPECT_EQ(fields, Leg::leg_config_update_fields);
  EXPECT_EQ(leg->get_config_update_fields(), fields);
}

// --- MTU detection -------------------------------------------------------------

TEST_F(LifecycleTest, MtuDetectionIsRequestedOnlyFromAnEnabledLegOfACapableBond) {
  struct Case {
    const char* name;
    std::string link_mode;
    bool capable;
    bool with_user;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"offline leg", "offline", true, true, false},
      {"bond without the capability", "active", false, true, false},
      {"capable bond, with a user", "active", true, true, true},
      {"capable bond, without a user", "idle", true, false, true},
  };
  auto user = stored<zkcore::platform::User>();
  auto leg = unsaved_leg();
  leg->save();
  std::vector<std::shared_ptr<zkcore::platform::User>> users;
  // Null users are recorded as well, so the length of the list counts the requests sent, with or
  // without a user.
  host_->signals().leg_detected_mtus.connect([&](const zkcore::platform::ChildEvent& e) {
    EXPECT_EQ(e.sender, &ConcreteLeg::record_type());
    users.push_back(e.user);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users.clear();
    log_->clear();
    bond_->capabilities = c.capable
                              ? zkcore::platform::TextArray{"other", zkcore::platform::capabilities::CAP_MTU_DETECTION}
                              : zkcore::platform::TextArray{"other"};
    // The bond is saved and the leg loaded anew for each case, so the leg finds the bond's current
    // capabilities and not those of an earlier case. The link mode is set on the loaded object
    // only and never stored.
    zkcore::platform::save_record(*bond_);
    auto loaded = ConcreteLeg::objects(*session_).get(*leg->id);
    loaded->link_mode = c.link_mode;
    EXPECT_EQ(loaded->detect_mtus(c.with_user ? user : nullptr), c.sent);
    // A fatal check, because users[0] below must not be read when nothing was recorded.
    ASSERT_EQ(users.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(users[0], c.with_user ? user : nullptr);
      EXPECT_EQ(leg_log(),
                (std::vector<LogRecord>{{zkcore::leg::kModuleLoggerName, LogLevel::info,
                                         "Sent MTU detection request for leg " + std::to_string(*leg->id)}}));
    } else {
      EXPECT_TRUE(leg_log().empty());
    }
  }
}

}  // namespace
