// The mobile broadband status record: its fields and defaults, the JSON
// fields that give back no value although the store holds no null, the
// connection error test, the access mode choices a modem's reported modes
// give (and the clear error for a value of another shape), and the carrier
// name with its provider lookup.

#include "zkcore_leg/leg/mobile_broadband_leg_status.h"

#include <gtest/gtest.h>

#include "support/leg_store.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/leg/radio_catalogue.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/provider.h"

namespace {

using zkcore::leg::AccessModeChoices;
using zkcore::leg::LegStatus;
using zkcore::leg::MobileBroadbandLeg;
using zkcore::leg::MobileBroadbandLegStatus;
using zkcore::platform::TextArray;

// The full list of access modes as value and label pairs, in the type get_access_modes_choices
// returns. It is the expected answer where a modem has reported no modes.
AccessModeChoices catalogue() {
  AccessModeChoices out;
  for (const zkcore::platform::Choice& mode : zkcore::leg::ACCESS_MODE_CHOICES)
    out.emplace_back(mode.value, mode.label);
  return out;
}

class MobileBroadbandLegStatusTest : public test_support::LegStoreTest {
 protected:
  // The profile is stored before the leg, which refers to its id, and the leg is saved here so
  // that new_status has an id to point to.
  void SetUp() override {
    LegStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto profile = stored<zkcore::platform::MobileBroadbandProviderProfile>();
    leg_ = new_leg<MobileBroadbandLeg>();
    leg_->provider.set_id(profile->id);
    leg_->save();
  }

  // Returns an unsaved record with both references set, so a test can save it or call its methods
  // directly. The reporter is the bonder, which is why the bulk load test looks at bonder_status.
  std::unique_ptr<MobileBroadbandLegStatus> new_status() {
    auto status = zkcore::platform::create<MobileBroadbandLegStatus>(*session_);
    status->leg.set_id(leg_->id);
    status->reporter.set_id(bonder_->id);
    return status;
  }

  // Saved at once, so the order of the calls is the order of the ids. CarrierName relies on that
  // where two providers share a network id.
  void add_provider(std::string name, TextArray network_ids) {
    auto provider = zkcore::platform::create<zkcore::platform::MobileBroadbandProvider>(*session_);
    provider->name = std::move(name);
    provider->network_ids = std::move(network_ids);
    zkcore::platform::save_record(*provider);
  }

  std::unique_ptr<MobileBroadbandLeg> leg_;
};

TEST_F(MobileBroadbandLegStatusTest, RecordOptionsAndFields) {
  const zkcore::platform::RecordType& type = MobileBroadbandLegStatus::record_type();
  EXPECT_EQ(type.label(), "zkcore.MobileBroadbandLegStatus");
  EXPECT_EQ(type.verbose_name, "Mobile broadband leg status");
  // Compared by address: each record class is expected to have one type object that its subtypes
  // point to.
  EXPECT_EQ(type.parent, &LegStatus::record_type());
  EXPECT_TRUE(type.ordering.empty());
  std::vector<std::string> names, editable;
  for (const zkcore::platform::Field& field : type.fields) {
    names.push_back(field.name);
    if (field.options.editable) editable.push_back(field.name);
  }
  // Compares names and order, so adding, removing or moving a field has to be matched here. The
  // list holds the fields the record adds itself; inherited ones such as state are not among them.
  EXPECT_EQ(names, (std::vector<std::string>{"address",
                                             "signal_quality",
                                             "access_technologies",
                                             "detected_radio_bands",
                                             "carrier_name",
                                             "carrier_code",
                                             "carrier_registration_state",
                                             "modem_imei",
                                             "modem_manufacturer",
                                             "modem_model",
                                             "modem_hardware_revision",
                                             "modem_firmware_revision",
                                             "modem_modes",
                                             "modem_capabilities",
                                             "sim_iccid",
                                             "sim_imsi",
                                             "sim_phone_number",
                                             "status_updated",
                                             "connection_error",
                                             "connection_error_reported",
                                             "method",
                                             "dhcp_updated",
                                             "dhcp_subnet",
                                             "dhcp_domain",
                                             "dhcp_mtu",
                                             "dhcp_router",
                                             "dhcp_lease",
                                             "dhcp_error",
                                             "ppp_updated",
                                             "ppp_remote_mac",
                                             "ppp_remote_ip",
                                             "ppp_error",
                                             "static_updated",
                                             "static_address",
                                             "static_router"}));
  EXPECT_EQ(editable, std::vector<std::string>{"method"});
  // These two columns refuse null, yet a new status gives back no value for them, as the next test
  // checks. Code reading them has to be ready for an empty optional all the same.
  for (const char* not_null : {"modem_modes", "modem_capabilities"})
    EXPECT_FALSE(type.find_field(not_null)->options.null);
}

TEST_F(MobileBroadbandLegStatusTest, NewStatusDefaultsSurviveTheStore) {
  auto created = new_status();
  zkcore::platform::save_record(*created);
  auto loaded = MobileBroadbandLegStatus::objects(*session_).get(*created->id);
  // The same checks run on the object before and after the store, so a default that exists just in
  // memory, or just in the database, is caught.
  for (const MobileBroadbandLegStatus* status : {created.get(), loaded.get()}) {
    SCOPED_TRACE(status == created.get() ? "created" : "loaded");
    // The one field of this record that starts with a value, a quality of 0, and so the one the
    // loop below has to skip.
    EXPECT_EQ(status->signal_quality, std::optional<std::int64_t>(0));
    for (const zkcore::platform::Field& field : MobileBroadbandLegStatus::record_type().fields) {
      if (field.name == "signal_quality") continue;
      EXPECT_TRUE(zkcore::platform::is_null(field.get(*status))) << field.name;
    }
    EXPECT_FALSE(status->has_connect_error());
    // With no modes reported the whole catalogue is offered instead of an empty list.
    EXPECT_EQ(status->get_access_modes_choices(), catalogue());
  }
}

TEST_F(MobileBroadbandLegStatusTest, ReportedValuesRoundTrip) {
  auto status = new_status();
  // Listed with 4G first on purpose: the choices read back below come out sorted, 3G before 4G.
  status->modem_modes = R"({"supported":[{"allowed":["4G","3G"]}],"current":"4G"})";
  status->modem_capabilities = R"(["gsm-umts","lte"])";
  status->access_technologies = "null";  // the JSON null is no value
  status->address = "192.0.2.7";
  status->static_address = "198.51.100.9/24";
  status->static_router = "2001:db8::1";
  // Two to the power of 40 does not fit in 32 bits, so a narrower column or conversion would lose
  // the value.
  status->dhcp_lease = std::int64_t{1} << 40;
  status->method = "dhcp";
  zkcore::platform::save_record(*status);
  auto loaded = MobileBroadbandLegStatus::objects(*session_).get(*status->id);
  EXPECT_EQ(loaded->modem_capabilities, status->modem_capabilities);
  EXPECT_EQ(loaded->access_technologies, std::nullopt);
  EXPECT_EQ(loaded->get_access_modes_choices(), (AccessModeChoices{{"3g", "3G"}, {"4g", "4G"}}));
  EXPECT_EQ(loaded->address, "192.0.2.7");
  EXPECT_EQ(loaded->static_address, "198.51.100.9/24");
  EXPECT_EQ(loaded->static_router, "2001:db8::1");
  EXPECT_EQ(loaded->dhcp_lease, std::int64_t{1} << 40);
  EXPECT_EQ(loaded->method, "dhcp");

  // A leg status with this subtype row resolves to it.
  auto base = LegStatus::objects(*session_).get(*status->id);
  // The row was loaded as a plain leg status, and subclass has to find the mobile broadband row
  // behind it. Types are again compared by address.
  EXPECT_EQ(&base->subclass().type(), &MobileBroadbandLegStatus::record_type());
  // Checks just the end of the text, made from the leg's id and the verbose name: for a leg with
  // id 7 it is "-leg 7 Mobile broadband leg status".
  EXPECT_TRUE(base->subclass().str().ends_with("-leg " + std::to_string(*leg_->id) + " Mobile broadband leg status"))
      << base->subclass().str();
}

TEST_F(MobileBroadbandLegStatusTest, HasConnectError) {
  struct Case {
    std::optional<std::string> error;
    bool expected;
  };
  // No value and the empty text both mean no error. The text is not trimmed, so a single space
  // already counts as one.
  for (const Case& c : std::vector<Case>{{std::nullopt, false}, {"", false}, {" ", true}, {"no carrier", true}}) {
    auto status = new_status();
    status->connection_error = c.error;
    EXPECT_EQ(status->has_connect_error(), c.expected) << c.error.value_or("(none)");
  }
}

TEST_F(MobileBroadbandLegStatusTest, AccessModeChoicesFromReportedModes) {
  struct Case {
    std::optional<std::string> modes;
    AccessModeChoices expected;
  };
  // Null means nothing was reported and gives the catalogue, while an object without modes gives
  // an empty list. Otherwise the "allowed" lists are merged, repeats are dropped, the texts are
  // sorted, and each gives a lower case value with an upper case label: 4G, 3G and 4G, 2G become
  // 2G, 3G, 4G. "current" and "preferred" add nothing.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, catalogue()},
           {"null", catalogue()},
           {"{}", {}},
           {R"({"supported":[]})", {}},
           {R"({"supported":[{"allowed":[]}]})", {}},
           {R"({"supported":[{"allowed":["4G","3G"]},{"allowed":["4G","2G"]}]})",
            {{"2g", "2G"}, {"3g", "3G"}, {"4g", "4G"}}},
           {R"({"supported":[{"allowed":["3G","4G"]},{"allowed":["4G"]}]})", {{"3g", "3G"}, {"4g", "4G"}}},
           // Sorted by the texts as reported: 3G before 4g.
           {R"({"supported":[{"allowed":["4g","3G"]}]})", {{"3g", "3G"}, {"4g", "4G"}}},
           // Distinct as reported, so two spellings give two entries.
           {R"({"supported":[{"allowed":["4g","4G"]}]})", {{"4g", "4G"}, {"4g", "4G"}}},
           {R"({"current":"5G","supported":[{"allowed":["5G"],"preferred":"5G"}]})", {{"5g", "5G"}}},
       }) {
    // The record is not saved, so the JSON null in the second row has to be treated as no value by
    // the record itself and not by a trip through the store.
    auto status = new_status();
    status->modem_modes = c.modes;
    EXPECT_EQ(status->get_access_modes_choices(), c.expected) << c.modes.value_or("(none)");
  }
}

TEST_F(MobileBroadbandLegStatusTest, ModesOfAnotherShapeAreAClearError) {
  struct Case {
    std::string modes;
    std::string names;  // what the message must say
  };
  // Each message names the place where the shape is wrong and the JSON type found there. Elements
  // are counted from 1, so the text "4G" after one good object is element 2.
  for (const Case& c : std::vector<Case>{
           {R"(["3G"])", "it is a JSON array"},
           {R"("3G")", "it is a JSON string"},
           {R"({"supported":{"allowed":["3G"]}})", "\"supported\" is a JSON object"},
           {R"({"supported":null})", "\"supported\" is a JSON null"},
           {R"({"supported":[{"allowed":["3G"]},"4G"]})", "element 2 of \"supported\" is a JSON string"},
           {R"({"supported":[{"modes":["3G"]}]})", "element 1 of \"supported\" has no \"allowed\" list"},
           {R"({"supported":[{"allowed":"3G"}]})", "\"allowed\" of element 1 of \"supported\" is a JSON string"},
           {R"({"supported":[{"allowed":["3G",4]}]})", "\"allowed\" of element 1 of \"supported\" holds a JSON number"},
           {R"({"supported":[{"allowed":[null]}]})", "\"allowed\" of element 1 of \"supported\" holds a JSON null"},
           {R"({"supported":[)", "not JSON text"},
       }) {
    SCOPED_TRACE(c.modes);
    auto status = new_status();
    status->modem_modes = c.modes;
    try {
      // Getting past this call is the failure. ADD_FAILURE does not end the test, so the other
      // shapes are still tried.
      status->get_access_modes_choices();
      ADD_FAILURE() << "no error";
    } catch (const zkcore::platform::ValueError& e) {
      // Searches for the part that names the problem, which leaves the rest of the wording free to
      // change.
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

TEST_F(MobileBroadbandLegStatusTest, CarrierName) {
  // Alpha and Beta share 310410, and Alpha is stored first, so it has the lower id and wins the
  // lookup.
  add_provider("Alpha", {"310150", "310410"});
  add_provider("Beta", {"310410"});
  add_provider("Gamma", {"23415"});
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> code;
    std::optional<std::string> expected;
  };
  // The lookup runs for an empty name or the exact text "unknown". "Unknown" and "UNKNOWN" are
  // names like any other and come back unchanged, and a missing name stays missing even with a
  // code. A code that no provider lists is shown in brackets. It is compared as a whole: "3104"
  // does not match 310410, and "310150,310410" is not split although Alpha has both ids.
  for (const Case& c : std::vector<Case>{
           {"Vodafone", "23415", "Vodafone"},
           {"Unknown", std::nullopt, "Unknown"},
           {"UNKNOWN", "310410", "UNKNOWN"},
           {std::nullopt, "23415", std::nullopt},
           {"unknown", std::nullopt, "Unknown"},
           {"", std::nullopt, "Unknown"},
           {"unknown", "", "Unknown"},
           {"unknown", "310410", "Alpha"},  // the first of two, by id
           {"", "23415", "Gamma"},
           {"unknown", "99999", "Unknown (99999)"},
           {"unknown", "3104", "Unknown (3104)"},  // a part of a network id is not one
           {"unknown", "310150,310410", "Unknown (310150,310410)"},
       }) {
    SCOPED_TRACE(c.name.value_or("(none)") + " / " + c.code.value_or("(none)"));
    auto status = new_status();
    status->carrier_name = c.name;
    status->carrier_code = c.code;
    EXPECT_EQ(status->get_carrier_name(), c.expected);
  }
}

TEST_F(MobileBroadbandLegStatusTest, AKnownCarrierNameNeedsNoQuery) {
  // The provider exists and would match the code, so a needless lookup would find Gamma; the known
  // name has to be returned without asking.
  add_provider("Gamma", {"23415"});
  auto status = new_status();
  status->carrier_name = "Vodafone";
  status->carrier_code = "23415";
  std::int64_t before = queries();
  EXPECT_EQ(status->get_carrier_name(), "Vodafone");
  EXPECT_EQ(queries(), before);
  status->carrier_name = "unknown";
  EXPECT_EQ(status->get_carrier_name(), "Gamma");
  // One query for the single lookup, counted from the same starting point, so the first call is
  // shown again to have added none.
  EXPECT_EQ(queries(), before + 1);
}

TEST_F(MobileBroadbandLegStatusTest, LoadedInBulkTheReportsAreOfTheLegsStatusType) {
  auto status = new_status();
  status->address = "192.0.2.7";
  zkcore::platform::save_record(*status);
  // No report type is named in the selection; the loader has to work out from the leg which kind
  // of status to read.
  auto legs = zkcore::leg::load_legs(*session_, {.ids = std::vector<std::int64_t>{*leg_->id}});
  ASSERT_EQ(legs.size(), 1u);
  // The cast gives null if the loader built a plain LegStatus, which would have no address field.
  // The check after it is fatal because the pointer is used next.
  const auto* report = dynamic_cast<const MobileBroadbandLegStatus*>(legs[0]->bonder_status());
  ASSERT_NE(report, nullptr) << "the bulk load gives the record a single load gives";
  EXPECT_EQ(report->address, "192.0.2.7");
  auto alone = MobileBroadbandLeg::objects(*session_).get(*leg_->id);
  // Both ways of loading have to produce the same record type, compared by address, so callers can
  // cast the report no matter how the leg was loaded.
  EXPECT_EQ(&alone->bonder_status()->type(), &report->type());
}

}  // namespace
