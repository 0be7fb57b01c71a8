// One node's report about one leg: its defaults and options, the unique
// (reporter, leg) pair, the packet loss bounds, the text form, the
// normalisation in clean(), the security summary, whether the adjusted rate is
// recent, and the resolution of its most specific record.

#include "zkcore_leg/leg/status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "support/leg_store.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/install.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using namespace std::chrono_literals;
using test_support::kServiceStarted;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;
using zkcore::platform::Timestamp;

// A status subtype for these tests only, standing in for the status types of
// the concrete legs.
class TestLegStatus : public zkcore::platform::RecordOf<TestLegStatus, LegStatus> {
 public:
  // The function-local static is built on the first call and shared by later ones, so the type has
  // one address for the whole run. The subclass tests rely on that when they compare types by
  // address. The parent link is what lets LegStatus::objects find rows saved as this subtype.
  static const zkcore::platform::RecordType& record_type() {
    static const zkcore::platform::RecordType type = zkcore::platform::define_record_type<TestLegStatus>({
        .app_label = "zkcore",
        .name = "TestLegStatus",
        .verbose_name = "Test leg status",
        .parent = &LegStatus::record_type(),
        .fields = {},
    });
    return type;
  }
};

// The five optional numbers of the seven that clean() normalises.
constexpr std::optional<double> LegStatus::*kNormalisedOptionals[] = {
    &LegStatus::adjusted_tx_rate, &LegStatus::ping_time, &LegStatus::fail_time, &LegStatus::detected_latency,
    &LegStatus::detected_latency_stdev};

// Each test starts with one stored leg. The reports are built unsaved, so a test decides for
// itself whether one is validated, saved or only asked.
class LegStatusTest : public test_support::LegStoreTest {
 protected:
  // The tests save TestLegStatus rows and one of them drops its table, so the type has to be
  // handed to the base fixture along with the types it already knows.
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&TestLegStatus::record_type()};
  }

  void SetUp() override {
    LegStoreTest::SetUp();
    // A skip or a fatal failure inside the base SetUp() ends only that function, not this one.
    // Without the check the lines below would go on to use a session that may not have been set
    // up.
    if (IsSkipped() || HasFatalFailure()) return;
    leg_ = new_leg();
    // The leg is saved here because new_status() refers to it by its id.
    zkcore::platform::save_record(*leg_);
  }

  // A new, unsaved report by `reporter` about the fixture's leg.
  template <class T = LegStatus>
  std::unique_ptr<T> new_status(const zkcore::platform::Node& reporter) {
    // Leg and reporter are set by id alone and nothing is saved. Two reports with the same pair
    // can therefore exist in memory, and a clash shows only on validation or saving. The reporter
    // must already be stored, so that it has an id.
    auto status = zkcore::platform::create<T>(*session_);
    status->leg.set_id(leg_->id);
    status->reporter.set_id(reporter.id);
    return status;
  }

  std::unique_ptr<Leg> leg_;
};

TEST_F(LegStatusTest, NewStatusTakesItsDefaultsAndKeepsThemInTheStore) {
  auto created = new_status(*bonder_);
  zkcore::platform::save_record(*created);
  auto loaded = LegStatus::objects(*session_).get(*created->id);
  // The fields that are not null on a report from new_status(): leg and reporter, which the helper
  // sets, and seven that have a default.
  const std::set<std::string> set_fields = {"leg",          "reporter", "state",   "detected_packet_loss",
                                            "flapping",     "tx_rate",  "rx_rate", "packet_loss_above_threshold",
                                            "security_mode"};
  // The same checks run on the object just built and on the one read back. The first shows that
  // the defaults are there without a load, the second that they survive the write and the read.
  for (const LegStatus* status : {created.get(), loaded.get()}) {
    SCOPED_TRACE(status == created.get() ? "created" : "loaded");
    EXPECT_EQ(status->state, "unknown");
    EXPECT_EQ(status->flapping, "unknown");
    EXPECT_EQ(status->security_mode, "None");
    EXPECT_EQ(status->tx_rate, 0.0);
    EXPECT_EQ(status->rx_rate, 0.0);
    EXPECT_EQ(status->detected_packet_loss, std::optional<double>(0.0));
    EXPECT_FALSE(status->packet_loss_above_threshold);
    // All the other fields must be null: of the 40 in the type, 9 are in set_fields and 31 are
    // checked here. A field added later with a default of its own fails at this line until it is
    // listed above.
    for (const zkcore::platform::Field* field : LegStatus::record_type().all_fields()) {
      if (set_fields.contains(field->name)) continue;
      EXPECT_TRUE(zkcore::platform::is_null(field->get(*status))) << field->name;
    }
  }
}

TEST_F(LegStatusTest, RecordOptions) {
  const zkcore::platform::RecordType& type = LegStatus::record_type();
  EXPECT_EQ(type.label(), "zkcore.LegStatus");
  EXPECT_EQ(type.verbose_name, "Leg status");
  EXPECT_EQ(type.parent, nullptr);
  EXPECT_TRUE(type.ordering.empty());
  // The order inside the pair shows in the validation message, which names reporter before leg.
  EXPECT_EQ(type.unique_together, (std::vector<std::vector<std::string>>{{"reporter", "leg"}}));

  // Compared as a vector, so the order of declaration counts as well as the names. The list has no
  // id: all_fields() does not report the key.
  const std::vector<std::string> expected = {"leg",
                                             "reporter",
                                             "bound_tunnel_ip",
                                             "bound_tunnel_ip_updated",
                                             "connected_tunnel_ip",
                                             "connected_tunnel_ip_updated",
                                             "state",
                                             "state_updated",
                                             "up_state",
                                             "up_state_updated",
                                             "detected_packet_loss",
                                             "detected_packet_loss_updated",
                                             "packet_loss_above_threshold",
                                             "packet_loss_above_threshold_updated",
                                             "flapping",
                                             "flapping_updated",
                                             "in_bond",
                                             "in_bond_updated",
                                             "ping_time",
                                             "fail_time",
                                             "ping_time_updated",
                                             "detected_latency",
                                             "detected_latency_stdev",
                                             "detected_latency_updated",
                                             "path_mtu",
                                             "path_mtu_updated",
                                             "tx_rate",
                                             "rx_rate",
                                             "rates_updated",
                                             "adjusted_tx_rate",
                                             "adjusted_tx_rate_updated",
                                             "security_mode",
                                             "encryption_protocol",
                                             "encryption_mac",
                                             "encryption_cipher",
                                             "encryption_cipher_key_size",
                                             "encryption_handshake_completed",
                                             "encryption_mac_size",
                                             "encryption_kx",
                                             "security_info_updated"};
  std::vector<std::string> names;
  std::vector<std::string> editable;
  for (const zkcore::platform::Field* field : type.all_fields()) {
    names.push_back(field->name);
    if (field->options.editable) editable.push_back(field->name);
    EXPECT_TRUE(field->options.help_text.empty() && field->options.verbose_name.empty()) << field->name;
  }
  EXPECT_EQ(names, expected);
  // The one field that is editable; adding a field without switching this option off would show up
  // here.
  EXPECT_EQ(editable, std::vector<std::string>{"packet_loss_above_threshold"});
  EXPECT_EQ(type.find_field("leg")->options.related_name, "status");
  // Compares addresses: the registry must resolve the reporter field to the Node type object
  // itself, not to an equal description of it.
  EXPECT_EQ(&session_->registry().target_of(type, *type.find_field("reporter")),
            &zkcore::platform::Node::record_type());
}

TEST_F(LegStatusTest, DeletedWithItsLegOrItsNode) {
  auto by_bonder = new_status(*bonder_);
  zkcore::platform::save_record(*by_bonder);
  auto by_aggregator = new_status(*aggregator_);
  zkcore::platform::save_record(*by_aggregator);

  // The node goes first because its deletion must take only its own report and leave the
  // aggregator's. Deleting the leg first would remove both and leave nothing to tell the two rules
  // apart.
  zkcore::platform::delete_record(*bonder_);
  EXPECT_FALSE(LegStatus::objects(*session_).filter("pk", *by_bonder->id).exists());
  EXPECT_TRUE(LegStatus::objects(*session_).filter("pk", *by_aggregator->id).exists());

  zkcore::platform::delete_record(*leg_);
  // At this point only the aggregator's report is left, so a count of zero shows that deleting the
  // leg removed it, although its reporter still exists.
  EXPECT_EQ(LegStatus::objects(*session_).count(), 0);
}

TEST_F(LegStatusTest, OneReportPerReporterAndLeg) {
  auto first = new_status(*bonder_);
  zkcore::platform::save_record(*first);
  auto other_node = new_status(*aggregator_);
  // The same leg with another reporter is valid: the pair is unique, not the leg alone.
  EXPECT_NO_THROW(zkcore::platform::full_clean(*other_node));

  auto second = new_status(*bonder_);
  // Caught by hand instead of with EXPECT_THROW, because the message is checked too. ADD_FAILURE
  // does not end the test, so the save below is tried even if validation let the report through.
  try {
    zkcore::platform::full_clean(*second);
    ADD_FAILURE() << "a second report by the same node about the same leg passed validation";
  } catch (const zkcore::platform::ValidationError& e) {
    EXPECT_EQ(e.messages(), std::vector<std::string>{"A Leg status with this reporter and leg already exists."});
  }
  // The save goes ahead although validation has refused the record, and the store refuses it in
  // turn. The rule therefore also holds for code that saves without calling full_clean().
  EXPECT_THROW(zkcore::platform::save_record(*second), zkcore::platform::IntegrityError);
}

TEST_F(LegStatusTest, DetectedPacketLossIsAFraction) {
  struct Case {
    std::optional<double> loss;
    std::vector<std::string> messages;
  };
  // Both bounds belong to the range: 0 and 1 pass, while 1.5 and -0.1 each give one message. No
  // value at all is valid too.
  const Case cases[] = {
      {0.0, {}},
      {1.0, {}},
      {std::nullopt, {}},
      {1.5, {"Ensure this value is less than or equal to 1."}},
      {-0.1, {"Ensure this value is greater than or equal to 0."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss ? std::to_string(*c.loss) : "no value");
    // These reports are never saved, so all five cases can use the same reporter and leg without
    // breaking the unique pair.
    auto status = new_status(*bonder_);
    status->detected_packet_loss = c.loss;
    std::vector<std::string> messages;
    try {
      zkcore::platform::full_clean(*status);
    } catch (const zkcore::platform::ValidationError& e) {
      // One field in the error means that the packet loss is the only complaint. If nothing is
      // thrown, messages stays empty, which is what the passing cases expect.
      EXPECT_EQ(e.fields().size(), 1u) << e.what();
      messages = e.messages_for("detected_packet_loss");
    }
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(LegStatusTest, TextFormNamesTheReporterKindTheLegAndTheStatusType) {
  auto by_bonder = new_status(*bonder_);
  EXPECT_EQ(by_bonder->str(), fmt::format("bonder {}-leg {} Leg status", *bonder_->id, *leg_->id));
  auto by_aggregator = new_status(*aggregator_);
  EXPECT_EQ(by_aggregator->str(), fmt::format("aggregator {}-leg {} Leg status", *aggregator_->id, *leg_->id));
  // The last part of the text comes from the record's own type: the same reporter and leg now end
  // in the subtype's verbose name. None of the three reports needs saving for this.
  auto subtype = new_status<TestLegStatus>(*bonder_);
  EXPECT_EQ(subtype->str(), fmt::format("bonder {}-leg {} Test leg status", *bonder_->id, *leg_->id));
}

TEST_F(LegStatusTest, CleanTurnsSubnormalRatesAndTimesIntoZero) {
  // The smallest positive double, about 4.9e-324, and so a subnormal number.
  const double tiny = std::numeric_limits<double>::denorm_min();
  auto status = new_status(*aggregator_);
  status->tx_rate = tiny;
  // The negative side is covered as well. The comparison below holds for -0.0 and 0.0 alike, so
  // the sign of the resulting zero is not checked.
  status->rx_rate = -tiny;
  for (auto member : kNormalisedOptionals) {
    (*status).*member = tiny;
  }
  status->detected_packet_loss = tiny;  // not one of the seven
  zkcore::platform::full_clean(*status);
  EXPECT_EQ(status->tx_rate, 0.0);
  EXPECT_EQ(status->rx_rate, 0.0);
  for (auto member : kNormalisedOptionals) {
    EXPECT_EQ((*status).*member, std::optional<double>(0.0));
  }
  // Exact comparison on purpose: the subnormal loss must come through unchanged, which shows that
  // clean() leaves fields outside its own set alone. As it lies between 0 and 1, it passes the
  // bounds check too.
  EXPECT_EQ(status->detected_packet_loss, std::optional<double>(tiny));

  // No value stays no value; ordinary numbers are kept.
  auto plain = new_status(*bonder_);
  plain->tx_rate = 12.5;
  // Very small but still a normal number, since normal doubles reach down to about 2.2e-308. It
  // must be kept, so clean() may not simply round small values to zero.
  plain->rx_rate = 1e-300;
  plain->ping_time = 0.02;
  // Calls clean() directly, without the field and uniqueness checks that full_clean() adds.
  plain->clean();
  EXPECT_EQ(plain->tx_rate, 12.5);
  EXPECT_EQ(plain->rx_rate, 1e-300);
  EXPECT_EQ(plain->ping_time, std::optional<double>(0.02));
  EXPECT_EQ(plain->adjusted_tx_rate, std::nullopt);
  EXPECT_EQ(plain->fail_time, std::nullopt);
  EXPECT_EQ(plain->detected_latency, std::nullopt);
  EXPECT_EQ(plain->detected_latency_stdev, std::nullopt);
}

TEST_F(LegStatusTest, SecurityInfo) {
  struct Case {
    const char* name;
    std::function<void(LegStatus&)> report;
    const char* expected;
  };
  // Builds a report function for a given protocol. The protocol is captured by copy, as the
  // parameter is gone by the time the case runs. A cipher is set as well, so a missing encryption
  // block can only be due to the empty or absent protocol.
  auto encryption_with = [](std::optional<std::string> protocol) {
    return [protocol](LegStatus& s) {
      s.security_mode = "Encryption";
      s.encryption_protocol = protocol;
      s.encryption_cipher = "AES-256-GCM";
    };
  };
  // The encryption block appears only when the mode is exactly "Encryption" and the protocol is
  // not empty. Within it, values that were not reported are written as null. With any other mode
  // the protocol is ignored and the mode is passed on as it stands.
  const Case cases[] = {
      {"new record", [](LegStatus&) {}, R"({"configured_mode":"None"})"},
      {"encryption, protocol only",
       [](LegStatus& s) {
         s.security_mode = "Encryption";
         s.encryption_protocol = "TLSv1.3";
       },
       R"({"configured_mode":"Encryption","encryption":{"protocol":"TLSv1.3","mac":null,"cipher":null,)"
       R"("cipher_key_size":null,"handshake_completed":null,"mac_size":null,"kx":null}})"},
      {"encryption, every field",
       [](LegStatus& s) {
         s.security_mode = "Encryption";
         s.encryption_protocol = "TLSv1.2";
         s.encryption_mac = "AEAD";
         s.encryption_cipher = "AES-128-GCM";
         s.encryption_cipher_key_size = 128;
         s.encryption_handshake_completed = false;
         s.encryption_mac_size = 16;
         s.encryption_kx = "ECDHE-RSA";
       },
       R"({"configured_mode":"Encryption","encryption":{"protocol":"TLSv1.2","mac":"AEAD","cipher":"AES-128-GCM",)"
       R"("cipher_key_size":128,"handshake_completed":false,"mac_size":16,"kx":"ECDHE-RSA"}})"},
      {"encryption, empty protocol", encryption_with(""), R"({"configured_mode":"Encryption"})"},
      {"encryption, no protocol", encryption_with(std::nullopt), R"({"configured_mode":"Encryption"})"},
      {"mode in lower case",
       [](LegStatus& s) {
         s.security_mode = "encryption";
         s.encryption_protocol = "TLSv1.3";
       },
       R"({"configured_mode":"encryption"})"},
      {"authentication",
       [](LegStatus& s) {
         s.security_mode = "Authentication";
         s.encryption_protocol = "TLSv1.3";
       },
       R"({"configured_mode":"Authentication"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = new_status(*bonder_);
    c.report(*status);
    // The dumped text is compared, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(status->security_info().dump(), c.expected);
  }
}

TEST_F(LegStatusTest, RecentSpeedComparesWithTheReportersSideOfTheBond) {
  // A node that is neither the bonder nor the aggregator; its cases expect the bonder's start time
  // to be used.
  auto other_node = stored<zkcore::platform::Node>();
  const zkcore::platform::Node* aggregator = aggregator_.get();
  const zkcore::platform::Node* bonder = bonder_.get();
  const zkcore::platform::Node* other = other_node.get();
  const Timestamp early = kServiceStarted;
  // Updates at early + 1s fall between the two start times. In the before and after cases, a
  // comparison with the wrong side of the bond would therefore turn the answer round.
  const Timestamp late = kServiceStarted + 10s;
  struct Case {
    const char* name;
    const zkcore::platform::Node* reporter;
    std::optional<Timestamp> started_agg;
    std::optional<Timestamp> started_bonder;
    std::optional<Timestamp> updated;
    bool recent;
  };
  // The update must be strictly later than the start, so equal times are not recent. A missing
  // start or a missing update also gives false.
  const Case cases[] = {
      {"aggregator, after its start", aggregator, early, late, early + 1s, true},
      {"aggregator, before its start", aggregator, late, early, early + 1s, false},
      {"aggregator, at its start", aggregator, early, std::nullopt, early, false},
      {"aggregator, its start unknown", aggregator, std::nullopt, early, early + 1s, false},
      {"bonder, after its start", bonder, late, early, early + 1s, true},
      {"bonder, before its start", bonder, early, late, early + 1s, false},
      {"bonder, at its start", bonder, std::nullopt, early, early, false},
      {"bonder, its start unknown", bonder, early, std::nullopt, early + 1s, false},
      {"bonder, never updated", bonder, early, early, std::nullopt, false},
      {"aggregator, never updated", aggregator, early, early, std::nullopt, false},
      {"other node, after the bonder's start", other, late, early, early + 1s, true},
      {"other node, before the bonder's start", other, early, late, early + 1s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bond_->tunnel_service_started_agg = c.started_agg;
    bond_->tunnel_service_started_bonder = c.started_bonder;
    // The status refers to its leg by id only, so the start times are written to the store before
    // it is asked.
    zkcore::platform::save_record(*bond_);
    // A new status for each case, so that nothing looked up for the case before can be reused.
    auto status = new_status(*c.reporter);
    status->adjusted_tx_rate_updated = c.updated;
    EXPECT_EQ(status->recent_speed(), c.recent);
  }
}

TEST_F(LegStatusTest, SubclassOfAPlainStatusIsItself) {
  auto created = new_status(*bonder_);
  zkcore::platform::save_record(*created);
  auto loaded = LegStatus::objects(*session_).get(*created->id);

  std::int64_t before = queries();
  EXPECT_EQ(&loaded->subclass(), loaded.get());
  // Even a plain status costs one query, since only a lookup can tell that no subtype row exists.
  EXPECT_EQ(queries() - before, 1);
  EXPECT_EQ(&loaded->subclass(), loaded.get());
  EXPECT_EQ(queries() - before, 1);  // looked up once, then cached

  // A copy resolves to itself, not to the record it was copied from.
  LegStatus copy = *loaded;
  // The copy is made after loaded has cached its answer. Had that answer been copied as a pointer
  // to the record, this would return loaded.
  EXPECT_EQ(&copy.subclass(), &copy);
}

TEST_F(LegStatusTest, SubclassOfAStatusWithASubtypeRowIsThatRecord) {
  auto created = new_status<TestLegStatus>(*aggregator_);
  created->state = "up";
  zkcore::platform::save_record(*created);
  auto loaded = LegStatus::objects(*session_).get(*created->id);
  // The query on the base type gives a plain LegStatus although a subtype row exists. Without this
  // the lookup below would have nothing to resolve.
  ASSERT_EQ(&loaded->type(), &LegStatus::record_type());

  std::int64_t before = queries();
  const LegStatus& specific = loaded->subclass();
  EXPECT_EQ(&specific.type(), &TestLegStatus::record_type());
  EXPECT_EQ(specific.id, created->id);
  EXPECT_EQ(specific.state, "up");
  EXPECT_EQ(&specific.subclass(), &specific);  // already most specific
  EXPECT_EQ(&loaded->subclass(), &specific);
  // One query covers the whole block: the first lookup, the question put to the specific record
  // and the repeated call.
  EXPECT_EQ(queries() - before, 1);

  // A record of a bulk load made with select_subclasses is marked as most
  // specific and looks nothing up.
  auto bulk = LegStatus::objects(*session_).select_subclasses().all();
  ASSERT_EQ(bulk.size(), 1u);
  // Passing null states that there is nothing more specific, so the record becomes its own answer
  // and the lookup is not made.
  bulk[0]->prime_subclass(nullptr);
  before = queries();
  EXPECT_EQ(&bulk[0]->subclass(), bulk[0].get());
  EXPECT_EQ(queries() - before, 0);
}

TEST_F(LegStatusTest, SubclassLookupThatFailsCountsAsNoSubtypeRow) {
  auto created = new_status<TestLegStatus>(*bonder_);
  zkcore::platform::save_record(*created);
  auto loaded = LegStatus::objects(*session_).get(*created->id);
  // The subtype row did exist, so dropping its table makes the lookup fail instead of finding
  // nothing. The error must not reach the caller, who gets the base record back.
  session_->connection().execute("DROP TABLE " + TestLegStatus::record_type().table());
  EXPECT_EQ(&loaded->subclass(), loaded.get());
}

}  // namespace
