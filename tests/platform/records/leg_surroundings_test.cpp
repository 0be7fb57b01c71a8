// The records that refer to legs, over stand-ins for the leg module's types:
// addressings by kind through their child accessors, as concrete records,
// by static address family, the legacy choice in one query, lazy reads;
// deletes by leg and by an acting user; tuner facades and their states, the
// link state change count, and a submitter's delete.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_store.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/addressing.h"
#include "zkcore_leg/platform/records/install.h"
#include "zkcore_leg/platform/records/tuner.h"
#include "zkcore_leg/platform/records/user.h"

namespace {

using zkcore::platform::Addressing;
using zkcore::platform::AutoIPv6Addressing;
using zkcore::platform::DHCPAddressing;
using zkcore::platform::LegTunerFacade;
using zkcore::platform::PPPoEAddressing;
using zkcore::platform::RecordOf;
using zkcore::platform::RecordType;
using zkcore::platform::StaticAddressing;
using zkcore::platform::TextArray;
using zkcore::platform::User;
using zkcore::platform::Value;

// Stand-ins for the leg module's "zkcore.Leg" and its subtype
// "zkcore.InterfaceLeg": just enough to be referred to and deleted.
class LegStandIn : public RecordOf<LegStandIn> {
 public:
  // The definition is a function-local static, so it is built on the first call and each later
  // call returns the same object. InterfaceLegStandIn's definition takes its address as parent,
  // which needs it to stay in place.
  static const RecordType& record_type() {
    static const RecordType type = zkcore::platform::define_record_type<LegStandIn>({
        .app_label = "zkcore",
        .name = "Leg",
        .verbose_name = "leg",
        .fields = {zkcore::platform::field<&LegStandIn::note>("note", zkcore::platform::FieldKind::text,
                                                              {.blank = true, .max_length = 50})},
    });
    return type;
  }
  // Declared blank because new_leg() stores legs without filling anything in, and stored()
  // validates a record before saving it.
  std::string note;
};

// Adds no fields of its own. The parent is stated twice, as the second RecordOf argument for C++
// and as .parent for the record definition, and the two have to agree. new_leg() stores this type,
// while the delete tests fetch the same id as a LegStandIn.
class InterfaceLegStandIn : public RecordOf<InterfaceLegStandIn, LegStandIn> {
 public:
  static const RecordType& record_type() {
    static const RecordType type = zkcore::platform::define_record_type<InterfaceLegStandIn>({
        .app_label = "zkcore",
        .name = "InterfaceLeg",
        .verbose_name = "interface leg",
        .parent = &LegStandIn::record_type(),
        .fields = {},
    });
    return type;
  }
};

// A host with the surrounding records, the leg stand-ins and the records
// that refer to legs, in the order the leg module's install uses.
struct LegSurroundings {
  // All types are registered before the session is made and the store migrated. The leg types must
  // be in the registry by the time migrate() runs, or it throws a LookupError, as the last test of
  // this fixture shows.
  explicit LegSurroundings(const std::string& url) : host({.store_url = url}) {
    zkcore::platform::install_surrounding_records(host.registry());
    host.registry().add(LegStandIn::record_type());
    host.registry().add(InterfaceLegStandIn::record_type());
    zkcore::platform::install_tuner_records(host.registry());
    zkcore::platform::install_addressing_records(host.registry());
    session = std::make_unique<zkcore::platform::Session>(host, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(*session);
  }
  // Declared before the session, which is built on it, so that members are destroyed in the right
  // order: the session first, then the host.
  zkcore::platform::Host host;
  std::unique_ptr<zkcore::platform::Session> session;
};

// The kinds of addressing the tests make; static ones by address family.
enum class Kind { dhcp, pppoe, autoipv6, static4, static6 };

class LegSurroundingsTest : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip or fatal failure in the base SetUp() returns from that function alone, so it is
    // checked here. Without this the surroundings would be built although the test is not going to
    // run.
    if (IsSkipped() || HasFatalFailure()) return;
    surroundings_ = std::make_unique<LegSurroundings>(url());
  }
  void TearDown() override {
    // Drops the session and the host before the base class tears down, so neither outlives the
    // store they were opened on.
    surroundings_.reset();
    StoreTest::TearDown();
  }

  zkcore::platform::Session& session() { return *surroundings_->session; }
  // A running total for the connection, which setup and earlier steps have already raised. Tests
  // note it before a step and compare the difference.
  std::int64_t queries() { return session().connection().counts().queries; }

  // A new record of T with its defaults, filled in by `fill`, validated and stored.
  template <class T>
  std::unique_ptr<T> stored(std::function<void(T&)> fill = {}) {
    auto record = zkcore::platform::create<T>(session());
    // The default argument is an empty std::function, and calling that would throw
    // std::bad_function_call, so records that need no filling skip the call.
    if (fill) fill(*record);
    // Validation comes before the save, so an invalid record throws here and leaves no row behind.
    // The helpers below dereference the id of the returned record, which is set once the save is
    // done unless `fill` chose it.
    zkcore::platform::full_clean(*record);
    zkcore::platform::save_record(*record);
    return record;
  }

  // The record itself is freed at the end of the statement. Tests keep just the id, and read the
  // leg back when they need a record.
  std::int64_t new_leg() { return *stored<InterfaceLegStandIn>()->id; }

  // Stores an addressing of `kind` for the leg; returns its id.
  std::int64_t add(Kind kind, std::int64_t leg_id) {
    // Takes the base type, so the one lambda serves each kind: it is passed as the whole `fill`
    // for DHCP and AutoIPv6, and called from within the longer ones for PPPoE and static.
    auto for_leg = [leg_id](Addressing& addressing) { addressing.leg_id = leg_id; };
    switch (kind) {
      case Kind::dhcp:
        return *stored<DHCPAddressing>(for_leg)->id;
      case Kind::pppoe:
        return *stored<PPPoEAddressing>([&](PPPoEAddressing& pppoe) {
                  for_leg(pppoe);
                  pppoe.username = "customer";
                  pppoe.password = "s3cret";
                })->id;
      case Kind::autoipv6:
        return *stored<AutoIPv6Addressing>(for_leg)->id;
      case Kind::static4:
      case Kind::static6:
        return *stored<StaticAddressing>([&](StaticAddressing& fixed) {
                  for_leg(fixed);
                  fixed.ip = kind == Kind::static4 ? "192.0.2.10/24" : "2001:db8::10/64";
                })->id;
    }
    // Each enumerator returns above, so this is reached just for a value outside the enumeration.
    // It also keeps the function from running off its end without a return value.
    throw std::logic_error("unknown addressing kind");
  }

  // Runs the query at the time of the call and keeps its order, so comparisons with Ids check the
  // order as well as the membership. The same query object can be passed again to read the store
  // anew.
  std::vector<std::int64_t> ids(const zkcore::platform::Query<Addressing>& query) {
    std::vector<std::int64_t> out;
    for (const Value& id : query.values_list("pk")) out.push_back(zkcore::platform::as_int(id));
    return out;
  }

  // Goes to the table with plain SQL instead of through a record query, so it also counts subtype
  // rows whose base row is gone. COUNT(*) gives one row even for an empty table, so front() has
  // something to return.
  std::int64_t rows_in(const std::string& table) {
    return zkcore::platform::as_int(
        session().connection().execute("SELECT COUNT(*) FROM " + table).rows.front().front());
  }

 private:
  std::unique_ptr<LegSurroundings> surroundings_;
};

using Ids = std::vector<std::int64_t>;

TEST_F(LegSurroundingsTest, AddressingsOfALegByKind) {
  std::int64_t leg = new_leg();
  std::int64_t dhcp = add(Kind::dhcp, leg);
  std::int64_t fixed = add(Kind::static4, leg);
  add(Kind::pppoe, new_leg());  // another leg's: never among this leg's

  EXPECT_EQ(ids(Addressing::of_leg(session(), leg)), (Ids{dhcp, fixed}));
  const std::pair<std::string, Ids> cases[] = {
      {"dhcpaddressing", {dhcp}},
      {"pppoeaddressing", {}},
      {"autoipv6addressing", {}},
      {"staticaddressing", {fixed}},
  };
  for (const auto& [accessor, expected] : cases) {
    SCOPED_TRACE(accessor);
    // The accessor is null for an addressing that has no child record of that kind, so excluding
    // null keeps those that have one. For "dhcpaddressing" that leaves {dhcp}. For
    // "pppoeaddressing" it leaves nothing, although the other leg has such an addressing.
    EXPECT_EQ(ids(Addressing::of_leg(session(), leg).exclude(accessor, Value{})), expected);
  }
}

TEST_F(LegSurroundingsTest, ConcreteRecordsAndTheirKinds) {
  std::int64_t leg = new_leg();
  // Stored out of id order: the leg's addressings still come by id.
  stored<StaticAddressing>([&](StaticAddressing& record) {
    record.id = 40;
    record.leg_id = leg;
    record.ip = "192.0.2.10/24";
    record.gateway = "192.0.2.1";
  });
  std::int64_t autoipv6 = *stored<AutoIPv6Addressing>([&](AutoIPv6Addressing& record) {
                             record.id = 30;
                             record.leg_id = leg;
                           })->id;
  // This one takes its id from the store, after 40 and 30 are in use. The expected list puts it
  // last, so the test relies on the store handing out an id above 40.
  std::int64_t pppoe = add(Kind::pppoe, leg);
  std::int64_t dhcp = *stored<DHCPAddressing>([&](DHCPAddressing& record) {
                         record.id = 10;
                         record.leg_id = leg;
                       })->id;

  // With select_subclasses() the query yields records of the concrete kinds, so addressing_type()
  // answers "dhcp" or "static" directly. A plain get() yields a base record that answers
  // "addressing", as the loop below checks.
  auto concrete = Addressing::of_leg(session(), leg).select_subclasses().all();
  std::vector<std::pair<std::int64_t, std::string>> kinds;
  for (const auto& addressing : concrete) kinds.emplace_back(*addressing->id, addressing->addressing_type());
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {dhcp, "dhcp"}, {autoipv6, "autoipv6"}, {40, "static"}, {pppoe, "pppoe"}};
  EXPECT_EQ(kinds, expected);

  for (const auto& [id, kind] : expected) {
    SCOPED_TRACE(kind);
    auto base = Addressing::objects(session()).get(id);
    EXPECT_EQ(base->addressing_type(), "addressing");
    std::int64_t before = queries();
    // The first subclass() call looks the concrete record up and the later ones reuse it, so three
    // rounds cost one query. Comparing addresses shows that a concrete record's subclass() is that
    // same object and not another copy.
    for (int ask = 0; ask < 3; ++ask) {
      EXPECT_EQ(base->subclass().addressing_type(), kind);
      EXPECT_EQ(&base->subclass().subclass(), &base->subclass());
    }
    EXPECT_EQ(queries() - before, 1);
  }

  auto static_base = Addressing::objects(session()).get(40);
  // static_cast checks nothing at run time. It is valid here because id 40 was stored as a
  // StaticAddressing above, and the loop has confirmed its kind.
  const auto& read = static_cast<const StaticAddressing&>(static_base->subclass());
  EXPECT_EQ(read.ip, "192.0.2.10/24");
  EXPECT_EQ(read.gateway, "192.0.2.1");
  EXPECT_EQ(read.leg_id, leg);
  auto pppoe_base = Addressing::objects(session()).get(pppoe);
  const auto& credentials = static_cast<const PPPoEAddressing&>(pppoe_base->subclass());
  EXPECT_EQ(credentials.username, "customer");
  EXPECT_EQ(credentials.password, "s3cret");
}

// The address carries a prefix length (the full one when none is given);
// the gateway is a bare address, or none.
TEST_F(LegSurroundingsTest, StaticAddressWithPrefixGatewayWithout) {
  std::int64_t leg = new_leg();
  auto fixed = stored<StaticAddressing>([&](StaticAddressing& record) {
    record.leg_id = leg;
    record.ip = "192.0.2.10";
  });
  // Read back as a new record, so the /32 that was added to the bare IPv4 address is seen in what
  // the store holds, not just in the instance that was saved.
  auto read = StaticAddressing::objects(session()).get(*fixed->id);
  EXPECT_EQ(read->ip, "192.0.2.10/32");
  EXPECT_EQ(read->gateway, std::nullopt);

  fixed->gateway = "192.0.2.1/24";
  try {
    zkcore::platform::full_clean(*fixed);
    // Reached if full_clean() does not throw. Without it the test would pass silently when the
    // gateway is accepted, because the checks are in the catch block.
    ADD_FAILURE() << "a gateway with a prefix length was accepted";
  } catch (const zkcore::platform::ValidationError& e) {
    // The error has to be laid to the gateway alone: the address of the same record is valid and
    // must not collect a message.
    EXPECT_TRUE(e.messages_for("ip").empty());
    EXPECT_EQ(e.messages_for("gateway").size(), 1u);
  }
}

TEST_F(LegSurroundingsTest, StaticAddressingsByFamily) {
  std::int64_t leg = new_leg();
  add(Kind::dhcp, leg);
  add(Kind::static4, leg);
  std::int64_t static6 = add(Kind::static6, leg);
  // The lookup goes through the static child record to the family of its address. The DHCP
  // addressing has no such child and the first static one is family 4, so neither matches 6.
  EXPECT_EQ(ids(Addressing::of_leg(session(), leg).filter("staticaddressing__ip__family", 6)), (Ids{static6}));
}

// The lowest-id addressing that is neither AutoIPv6 nor static IPv6: the one
// the legacy configuration describes. Addressings without a static record
// have no address family and are not left out by the family exclusion.
TEST_F(LegSurroundingsTest, LowestAddressingNeitherAutoIpv6NorStaticIpv6InOneQuery) {
  struct Case {
    std::string name;
    std::vector<Kind> kinds;            // stored in this order, so in id order
    std::optional<std::size_t> chosen;  // index into kinds
  };
  const Case cases[] = {
      {"dhcp before static IPv4", {Kind::dhcp, Kind::static4}, 0},
      {"pppoe before static IPv4", {Kind::pppoe, Kind::static4}, 0},
      {"static IPv6 and AutoIPv6 only", {Kind::static6, Kind::autoipv6}, std::nullopt},
      {"AutoIPv6 and static IPv6 before dhcp", {Kind::autoipv6, Kind::static6, Kind::dhcp}, 2},
      {"static IPv6 before static IPv4", {Kind::static6, Kind::static4}, 1},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new leg for each case keeps the addressings stored by earlier cases out of the query, as
    // they all share one store.
    std::int64_t leg = new_leg();
    std::vector<std::int64_t> stored_ids;
    for (Kind kind : c.kinds) stored_ids.push_back(add(kind, leg));

    std::int64_t before = queries();
    // With {autoipv6, static6, dhcp}, the exclusion drops the static IPv6 one and keeps the
    // AutoIPv6 one, which has no family. The null filter then drops that one, since it has an
    // AutoIPv6 child, and the DHCP addressing at index 2 is left. Ordering by id before first()
    // makes the choice the lowest id.
    auto chosen = Addressing::of_leg(session(), leg)
                      .exclude("staticaddressing__ip__family", 6)
                      .filter("autoipv6addressing", Value{})
                      .order_by({"id"})
                      .first();
    EXPECT_EQ(queries() - before, 1);
    std::optional<std::int64_t> expected;
    if (c.chosen) expected = stored_ids[*c.chosen];
    // first() gives a null pointer when nothing is left, which is turned into an empty optional so
    // that both outcomes compare in one line.
    EXPECT_EQ(chosen ? chosen->id : std::nullopt, expected);
  }
}

TEST_F(LegSurroundingsTest, QueryReadsTheStoreWhenReadNotWhenMade) {
  std::int64_t leg = new_leg();
  std::int64_t before = queries();
  // Building the query leaves the counter where it was, which is what shows that it is lazy. It is
  // made while the leg has no addressing at all, so a result fixed at this point would stay empty.
  auto dhcp_addressings = Addressing::of_leg(session(), leg).exclude("dhcpaddressing", Value{});
  EXPECT_EQ(queries(), before);

  std::int64_t first = add(Kind::dhcp, leg);
  EXPECT_EQ(ids(dhcp_addressings), (Ids{first}));
  add(Kind::static4, leg);
  std::int64_t second = add(Kind::dhcp, leg);
  // The same query object is run a second time and finds the addressing added since, so no result
  // is kept from the first run. The static one stored in between stays excluded.
  EXPECT_EQ(ids(dhcp_addressings), (Ids{first, second}));
}

TEST_F(LegSurroundingsTest, DeletingALegDeletesItsAddressingsWhole) {
  std::int64_t leg = new_leg();
  for (Kind kind : {Kind::dhcp, Kind::pppoe, Kind::autoipv6, Kind::static4}) add(kind, leg);
  std::int64_t other_leg = new_leg();
  std::int64_t kept = add(Kind::static6, other_leg);

  // The leg was stored as an interface leg but is fetched and deleted as its parent type. The
  // delete still has to reach the addressings that refer to it.
  zkcore::platform::delete_record(*LegStandIn::objects(session()).get(leg));
  EXPECT_EQ(ids(Addressing::objects(session())), (Ids{kept}));
  for (const char* table : {"zkcore_dhcpaddressing", "zkcore_pppoeaddressing", "zkcore_autoipv6addressing"}) {
    // The subtype tables are counted directly, because a child row left without its base row would
    // not show up in the Addressing query above.
    EXPECT_EQ(rows_in(table), 0) << table;
  }
  // The one static row left belongs to the other leg's IPv6 addressing, so the deleted leg's
  // static row is gone.
  EXPECT_EQ(rows_in("zkcore_staticaddressing"), 1);
}

TEST_F(LegSurroundingsTest, RemoveRecordsTheActingUser) {
  std::int64_t leg = new_leg();
  // stored() returns a unique_ptr, and release() hands the user over to a shared_ptr, since the
  // same object is passed to remove() twice and compared with deleted_by.
  auto user = std::shared_ptr<User>(stored<User>([](User& record) { record.username = "operator"; }).release());
  // Both are fetched as base records, so remove() has to delete the subtype's row along with the
  // base row. The sum of the two table counts below checks that.
  auto fixed = Addressing::objects(session()).get(add(Kind::static4, leg));
  auto dhcp = Addressing::objects(session()).get(add(Kind::dhcp, leg));

  fixed->remove({.user = user});
  EXPECT_EQ(fixed->deleted_by, user);
  dhcp->remove();
  EXPECT_EQ(dhcp->deleted_by, nullptr);
  EXPECT_FALSE(Addressing::of_leg(session(), leg).exists());
  EXPECT_EQ(rows_in("zkcore_staticaddressing") + rows_in("zkcore_dhcpaddressing"), 0);

  auto unsaved = zkcore::platform::create<DHCPAddressing>(session());
  EXPECT_THROW(unsaved->remove({.user = user}), zkcore::platform::ValueError);
  // A record that was never saved cannot be removed, and the failed call must not leave the acting
  // user noted on it.
  EXPECT_EQ(unsaved->deleted_by, nullptr);
}

TEST_F(LegSurroundingsTest, LastFacadeThatDidNotEndUnsuccessfully) {
  std::int64_t leg = new_leg();
  auto facade = [&](std::int64_t id, std::int64_t leg_id, const std::string& state) {
    stored<LegTunerFacade>([&](LegTunerFacade& record) {
      record.id = id;
      record.leg_id = leg_id;
      record.state_string = state;
    });
  };
  // Stored out of id order; the last is by id.
  facade(20, leg, "tuned");
  facade(10, leg, "running");
  facade(30, leg, "failed");
  facade(40, leg, "cancelled");
  facade(50, new_leg(), "running");
  std::int64_t failed_only = new_leg();
  facade(60, failed_only, "aborted");

  auto not_unsuccessful = [&](std::int64_t leg_id) {
    return LegTunerFacade::of_leg(session(), leg_id)
        .exclude("state_string__in", LegTunerFacade::UNSUCCESSFUL_STATE_STRINGS);
  };
  std::int64_t before = queries();
  // Of this leg's ids 10, 20, 30 and 40, the exclusion drops 30 (failed) and 40 (cancelled), so
  // the last is 20, though it was stored first. Id 50 is running but belongs to another leg.
  auto last = not_unsuccessful(leg).last();
  EXPECT_EQ(queries() - before, 1);
  // A fatal check, because the next lines dereference the pointer.
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->id, 20);
  EXPECT_TRUE(LegTunerFacade::is_active(last->state_string));
  EXPECT_EQ(not_unsuccessful(failed_only).last(), nullptr);

  std::vector<std::int64_t> in_order;
  for (const auto& record : LegTunerFacade::of_leg(session(), leg).all()) in_order.push_back(*record->id);
  EXPECT_EQ(in_order, (Ids{10, 20, 30, 40}));
}

TEST_F(LegSurroundingsTest, StateCollectionsCompareExactly) {
  const std::tuple<std::string, bool, bool> cases[] = {
      {"failed", true, false}, {"aborted", true, false}, {"running", false, true},
      {"tuned", false, true},  {"Failed", false, false}, {"", false, false},
  };
  // The two checks are not opposites: "Failed", which differs in case, and the empty string belong
  // to neither collection, so both answers are false for them.
  for (const auto& [state, unsuccessful, active] : cases) {
    SCOPED_TRACE(state);
    EXPECT_EQ(LegTunerFacade::is_unsuccessful(state), unsuccessful);
    EXPECT_EQ(LegTunerFacade::is_active(state), active);
  }
}

TEST_F(LegSurroundingsTest, FacadeCountsLinkStateChanges) {
  std::int64_t leg = new_leg();
  auto facade = stored<LegTunerFacade>([&](LegTunerFacade& record) {
    record.leg_id = leg;
    record.state_string = "running";
  });
  EXPECT_EQ(facade->results_acknowledgement, "pending");
  EXPECT_EQ(facade->link_state_changes, 0);

  // Two instances, as two requests would hold: every call counts.
  auto other = LegTunerFacade::objects(session()).get(*facade->id);
  facade->handle_link_state_changed();
  // This instance was read while the count was 0, and the store now has 1. Writing its own count
  // plus one would store 1 again and lose a change.
  other->handle_link_state_changed();
  facade->handle_link_state_changed();
  // The instance made two of the three calls, yet shows 3, so a call also brings the instance up
  // to the stored count.
  EXPECT_EQ(facade->link_state_changes, 3);
  EXPECT_EQ(LegTunerFacade::objects(session()).get(*facade->id)->link_state_changes, 3);

  // An unsaved facade has no row to count on, so the call throws instead of counting in memory.
  auto unsaved = zkcore::platform::create<LegTunerFacade>(session());
  EXPECT_THROW(unsaved->handle_link_state_changed(), LegTunerFacade::DoesNotExist);
}

TEST_F(LegSurroundingsTest, DeletingTheSubmitterEmptiesItDeletingTheLegDeletesTheFacade) {
  std::int64_t leg = new_leg();
  auto user = stored<User>([](User& record) { record.username = "tuner"; });
  auto facade = stored<LegTunerFacade>([&](LegTunerFacade& record) {
    record.leg_id = leg;
    record.state_string = "scheduled";
    record.submitted_by.set_id(user->id);
  });

  // The user is deleted first, while the facade still exists. The facade must survive that with an
  // empty submitter, and then go together with its leg.
  zkcore::platform::delete_record(*user);
  EXPECT_FALSE(LegTunerFacade::objects(session()).get(*facade->id)->submitted_by.has_value());

  zkcore::platform::delete_record(*LegStandIn::objects(session()).get(leg));
  EXPECT_FALSE(LegTunerFacade::objects(session()).exists());
}

TEST_F(LegSurroundingsTest, WithoutTheLegTypesTheStoreCannotBeMigrated) {
  // Uses a store and host of its own, because the fixture's constructor has already registered the
  // leg types in the other host.
  test_support::TestStore store;
  zkcore::platform::Host host({.store_url = store.url()});
  zkcore::platform::install_surrounding_records(host.registry());
  EXPECT_EQ(host.registry().find("zkcore.Addressing"), nullptr);
  EXPECT_EQ(host.registry().find("zkspeedtest.LegTunerFacade"), nullptr);

  // Registering records whose leg types are absent is accepted. The references are resolved in
  // migrate(), which is where the error has to come from, naming the type it looked for.
  zkcore::platform::install_addressing_records(host.registry());
  zkcore::platform::Session session(host, zkcore::platform::SessionPurpose::migration);
  try {
    zkcore::platform::migrate(session);
    ADD_FAILURE() << "migrated records whose leg types are not registered";
  } catch (const zkcore::platform::LookupError& e) {
    EXPECT_NE(std::string(e.what()).find("zkcore.InterfaceLeg"), std::string::npos) << e.what();
  }
}

}  // namespace
