// The mobile broadband leg: its record and defaults, the catalogue and
// provider checks of clean(), the field validators, the text forms and
// types, the DHCP renewal request, the access point attributes, the legacy
// record, the configuration documents, the lifecycle through Leg, and that
// its secrets reach the documents but never a log line.

#include "zkcore_leg/leg/mobile_broadband_leg.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/fixture_secrets.h"
#include "support/leg_store.h"
#include "zkcore_leg/leg/mobile_broadband_leg_status.h"
#include "zkcore_leg/leg/module_logger.h"
#include "zkcore_leg/platform/orm/messages.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/legacy_legs.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/records/user.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using zkcore::leg::Leg;
using zkcore::leg::MobileBroadbandLeg;
using zkcore::leg::MobileBroadbandLegStatus;
using zkcore::platform::FieldErrors;
using zkcore::platform::MobileBroadbandProviderProfile;
using zkcore::platform::TextArray;

// A 15-digit number whose last digit is a Luhn check digit: the digit sum with every second digit
// doubled is 60, a multiple of 10. The validator test turns the final 8 into 9 and expects a
// refusal.
constexpr const char* kValidImei = "490154203237518";
constexpr const char* kOtherValidImei = "356938035643809";
// SetUp stores this name on the bond's space and the provider message quotes it, so both take it
// from here.
constexpr const char* kSpaceName = "Acme East";

// Gives each test a bond whose space is linked to one provider profile, allowed_, and a second
// stored profile, not_allowed_, that has no link. Legs from new_mbb() point at the allowed
// profile, so a test changes just the setting it is about.
class MobileBroadbandLegTest : public test_support::LegStoreTest {
 protected:
  void SetUp() override {
    LegStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so control still
    // arrives here. Without this check the lines below would go on to use a session and bond that
    // may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    auto space = zkcore::platform::Space::objects(*session_).get(*bond_->space.id());
    space->name = kSpaceName;
    zkcore::platform::save_record(*space);
    allowed_ = profile("Allowed", "internet.example", "apn-user", test_support::kApnPassword);
    // This link row is what makes the profile valid for the space. It refers to both records by
    // id, so the profile has to be saved first, which profile() does.
    auto link = zkcore::platform::create<zkcore::platform::SpaceProviderProfile>(*session_);
    link->space.set_id(space->id);
    link->profile.set_id(allowed_->id);
    zkcore::platform::save_record(*link);
    // Stored but not linked to the space: the provider exists, so a refusal by clean() can come
    // only from the missing link.
    not_allowed_ = profile("Elsewhere", "other.example", "", "");
  }

  // Returns the profile already saved, because callers go on to use its id for links, legs and
  // lookups.
  std::shared_ptr<MobileBroadbandProviderProfile> profile(std::string name, std::string apn, std::string username,
                                                          std::string password) {
    auto profile = zkcore::platform::create<MobileBroadbandProviderProfile>(*session_);
    profile->name = std::move(name);
    profile->apn = std::move(apn);
    profile->apn_username = std::move(username);
    profile->apn_password = std::move(password);
    zkcore::platform::save_record(*profile);
    return profile;
  }

  // A new, unsaved leg of the bond with the allowed provider profile.
  std::unique_ptr<MobileBroadbandLeg> new_mbb() {
    auto leg = new_leg<MobileBroadbandLeg>();
    leg->provider.set_id(allowed_->id);
    return leg;
  }

  // Saves without calling full_clean, so a setting that validation would refuse is not stopped
  // here.
  std::unique_ptr<MobileBroadbandLeg> saved_mbb() {
    auto leg = new_mbb();
    leg->save();
    return leg;
  }

  // Reads a second instance from the store, so a comparison with the original shows what was
  // written and not what is in memory. The leg must have been saved, since its id is dereferenced.
  std::unique_ptr<MobileBroadbandLeg> reloaded(const MobileBroadbandLeg& leg) {
    return MobileBroadbandLeg::objects(*session_).get(*leg.id);
  }

  // The field errors of whole-record validation, empty when it passes.
  static FieldErrors validation_errors(MobileBroadbandLeg& leg) {
    // Only a ValidationError is turned into a result. Any other exception leaves the helper and
    // fails the test that called it.
    try {
      zkcore::platform::full_clean(leg);
    } catch (const zkcore::platform::ValidationError& e) {
      return e.fields();
    }
    return {};
  }

  // Linked to the bond's space in SetUp, and the provider of each leg that new_mbb() builds.
  std::shared_ptr<MobileBroadbandProviderProfile> allowed_;
  std::shared_ptr<MobileBroadbandProviderProfile> not_allowed_;
};

TEST_F(MobileBroadbandLegTest, RecordOptionsAndConstants) {
  const zkcore::platform::RecordType& type = MobileBroadbandLeg::record_type();
  EXPECT_EQ(type.label(), "zkcore.MobileBroadbandLeg");
  EXPECT_EQ(type.verbose_name, "Mobile broadband leg");
  // Record types are compared by address throughout these tests: the question is whether it is the
  // same type object, not one with equal contents.
  EXPECT_EQ(type.parent, &Leg::record_type());
  EXPECT_EQ(type.ordering, std::vector<std::string>{"id"});
  std::vector<std::string> names;
  for (const zkcore::platform::Field& field : type.fields) names.push_back(field.name);
  // The order counts as well as the names, so a field added to or moved within the record has to
  // be added or moved here too.
  EXPECT_EQ(names, (std::vector<std::string>{"provider", "imei", "sim_pin", "roaming", "access_modes", "radio_bands",
                                             "mock", "interface_mtu"}));
  EXPECT_EQ(type.find_field("imei")->label(), "IMEI");
  EXPECT_EQ(type.find_field("sim_pin")->label(), "SIM PIN");

  EXPECT_EQ(MobileBroadbandLeg::type_name, "mobilebroadband");
  EXPECT_EQ(MobileBroadbandLeg::verbose_type, "Mobile broadband");
  // Equal addresses show that the class refers to the catalogue's own lists, so there is no second
  // copy that could drift from them.
  EXPECT_EQ(&MobileBroadbandLeg::default_access_modes_choices, &zkcore::leg::ACCESS_MODE_CHOICES);
  EXPECT_EQ(&MobileBroadbandLeg::default_radio_bands_choices, &zkcore::leg::RADIO_BAND_CHOICES);
  EXPECT_EQ(&MobileBroadbandLeg::legacy_radio_band_choices, &zkcore::leg::LEGACY_RADIO_BAND_CHOICES);
  // The last four names, apn, username, password and type, are not fields of this record: the
  // first three come from the provider profile and the type from the class.
  EXPECT_EQ(new_mbb()->config_update_fields(),
            (std::vector<std::string>{"imei", "sim_pin", "roaming", "access_modes", "radio_bands", "mock",
                                      "interface_mtu", "apn", "username", "password", "type"}));
}

TEST_F(MobileBroadbandLegTest, NewLegDefaultsAndNoTwoLegsShareAList) {
  auto first = new_mbb();
  auto second = new_mbb();
  first->save();
  auto loaded = reloaded(*first);
  // The same checks run on the instance that was saved and on one read back, so a default that
  // changed on its way through the store, such as an absent IMEI returning as empty text, would
  // show.
  for (const MobileBroadbandLeg* leg : {first.get(), loaded.get()}) {
    EXPECT_TRUE(leg->roaming);
    EXPECT_FALSE(leg->mock);
    EXPECT_EQ(leg->sim_pin, "");
    EXPECT_EQ(leg->imei, std::nullopt);
    EXPECT_EQ(leg->interface_mtu, std::nullopt);
    EXPECT_TRUE(leg->access_modes.empty());
    EXPECT_TRUE(leg->radio_bands.empty());
  }
  // The default is a function: each record gets a list of its own.
  first->access_modes.push_back("4g");
  // The second leg was built before the first one's list grew. If both held one shared default
  // list, "4g" would appear here too.
  const zkcore::platform::Field& modes = *MobileBroadbandLeg::record_type().find_field("access_modes");
  EXPECT_EQ(zkcore::platform::as_text_array(modes.get(*second)), TextArray{});
}

TEST_F(MobileBroadbandLegTest, ListsKeepOrderDuplicatesAndAwkwardTextsInTheStore) {
  auto leg = new_mbb();
  // Neither list has to pass the catalogue here, because save() does not validate. The repeated
  // "5g" and the empty text must come back in place, so the column cannot be treated as a set.
  leg->access_modes = {"5g", "2g", "5g", ""};
  // Commas, quotes, braces, backslashes and the bare word NULL all have a meaning in a PostgreSQL
  // array literal. Unquoted, "a,b" would split into two elements and "NULL" would become a null.
  leg->radio_bands = {"u900", "eutran-1", "u900", "NULL", "a,b", "\"quoted\"", "{braces}", "back\\slash", "ü"};
  leg->save();
  EXPECT_EQ(reloaded(*leg)->access_modes, leg->access_modes);
  EXPECT_EQ(reloaded(*leg)->radio_bands, leg->radio_bands);

  // A second save must replace the stored lists, not add to them, and an emptied list must come
  // back as an empty list.
  leg->access_modes = {"4g"};
  leg->radio_bands = {};
  leg->save();
  EXPECT_EQ(reloaded(*leg)->access_modes, TextArray{"4g"});
  EXPECT_EQ(reloaded(*leg)->radio_bands, TextArray{});
}

// Whole-record validation asks the store what its checks need together, and
// clean() finds the bond and the profile already read: validating a new leg
// before its save, as legctl does, costs at most two round trips more.
TEST_F(MobileBroadbandLegTest, ValidatingANewLegBeforeItsSaveCostsAtMostTwoRoundTrips) {
  if (!on_postgres()) GTEST_SKIP() << "SQLite sends no statement over a network";
  // Returns the round trips of one save, with or without validation before it. The leg is built
  // before the counter is read, so building it is not counted.
  auto round_trips_of_a_save = [&](bool validated) {
    auto leg = new_mbb();
    const std::int64_t before = session_->connection().counts().round_trips;
    // Both variants run inside a transaction, so whatever opening and closing it costs is in both
    // figures and cancels out in the subtraction.
    session_->atomic([&] {
      if (validated) zkcore::platform::full_clean(*leg);
      leg->save();
    });
    return session_->connection().counts().round_trips - before;
  };
  (void)round_trips_of_a_save(false);  // the first save reads what later ones find known
  // This plain save is the baseline. If it took 3 round trips, the validated one could take at
  // most 5.
  const std::int64_t saved = round_trips_of_a_save(false);
  EXPECT_LE(round_trips_of_a_save(true) - saved, 2);
}

TEST_F(MobileBroadbandLegTest, CleanReportsEveryCatalogueAndProviderMessageTogether) {
  // Another failover leg of the bond, so that a failover leg under test
  // fails the Leg rule.
  auto failover = new_mbb();
  // Saved, because the rule looks for another failover leg of the same bond in the store. The legs
  // in the cases are never saved, so they do not affect one another.
  failover->failover = true;
  failover->save();

  const std::string provider_message =
      std::string("This bond's leg has a provider profile that is not valid for the space ") + kSpaceName;
  struct Case {
    std::string name;
    TextArray access_modes;
    TextArray radio_bands;
    bool allowed_provider;
    bool failover;
    // Empty means that clean() has to pass.
    FieldErrors expected;
  };
  // Matching is case-sensitive, so "2G" is refused. One bad code gives the singular wording;
  // several give the plural, joined in the order of the list with good codes left out: {"6g",
  // "3g", "2G"} reports "6g, 2G". A repeated bad code is not merged, so "6g" given twice counts as
  // two.
  const std::vector<Case> cases = {
      {"empty lists and an allowed profile", {}, {}, true, false, {}},
      {"listed modes", {"2g", "4g", "5g"}, {}, true, false, {}},
      {"one bad mode", {"2G"}, {}, true, false, {{"access_modes", {"The mode \"2G\" is not valid"}}}},
      {"two bad modes in order",
       {"6g", "3g", "2G"},
       {},
       true,
       false,
       {{"access_modes", {"The modes \"6g, 2G\" are not valid"}}}},
      {"a bad mode given twice",
       {"6g", "6g"},
       {},
       true,
       false,
       {{"access_modes", {"The modes \"6g, 6g\" are not valid"}}}},
      {"current and legacy form of one band", {}, {"eutran-3", "eutran-iii"}, true, false, {}},
      {"a bad band alone",
       {"3g"},
       {"eutran-15"},
       true,
       false,
       {{"radio_bands", {"The radio band \"eutran-15\" is not valid"}}}},
      {"two bad bands among good ones",
       {},
       {"b1", "eutran-1", "b2"},
       true,
       false,
       {{"radio_bands", {"The radio bands \"b1, b2\" are not valid"}}}},
      {"a profile the space does not allow", {}, {}, false, false, {{"provider", {provider_message}}}},
      {"all three together",
       {"6g"},
       {"ngran-4"},
       false,
       false,
       {{"access_modes", {"The mode \"6g\" is not valid"}},
        {"radio_bands", {"The radio band \"ngran-4\" is not valid"}},
        {"provider", {provider_message}}}},
      {"a failing Leg rule stops the rest",
       {"6g"},
       {"ngran-4"},
       false,
       true,
       {{"failover", {"Only one leg can be set to failover per bond."}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto leg = new_mbb();
    leg->access_modes = c.access_modes;
    leg->radio_bands = c.radio_bands;
    leg->provider.set_id((c.allowed_provider ? allowed_ : not_allowed_)->id);
    leg->failover = c.failover;
    try {
      // Calls clean() directly and not full_clean, so the field validators have no part in the
      // result. In the last case the Leg rule throws first, which is why its bad mode, band and
      // provider go unreported.
      leg->clean();
      // Reached only when nothing was thrown, which is right just for the cases that expect no
      // errors.
      EXPECT_TRUE(c.expected.empty()) << "clean passed";
    } catch (const zkcore::platform::ValidationError& e) {
      EXPECT_EQ(e.fields(), c.expected);
      // Every problem has to be attached to a field; none may be left as a general message of the
      // record.
      EXPECT_TRUE(e.messages().empty());
    }
  }
}

TEST_F(MobileBroadbandLegTest, MissingProviderIsLeftToTheFieldCheck) {
  // Two ways to have no profile: no id at all, and an id that no stored profile has.
  for (std::optional<std::int64_t> provider_id : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{999}}) {
    SCOPED_TRACE(provider_id ? "a profile that is gone" : "no profile set");
    auto leg = new_mbb();
    leg->provider.set_id(provider_id);
    // clean() must step over a profile it cannot find. If it let the failed lookup through, the
    // caller would get that exception in place of a field error.
    EXPECT_NO_THROW(leg->clean());
    FieldErrors errors = validation_errors(*leg);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "provider");
    EXPECT_EQ(errors[0].second.size(), 1u);  // the field's own message, none from clean
  }
}

TEST_F(MobileBroadbandLegTest, ImeiAndMtuValidators) {
  struct Case {
    std::optional<std::string> imei;
    std::optional<std::int64_t> mtu;
    // The names of the fields expected to fail, in the order in which validation reports them.
    std::vector<std::string> failing;
  };
  // A string of zeros has a Luhn sum of 0 and would pass a bare checksum, so its refusal has to
  // come from another rule, such as the length.
  const std::string too_long(31, '0');
  // The MTU range includes both ends: 576 and 1500 pass, 575 and 1501 fail. An MTU of 0 is a real
  // value and is refused, unlike an absent one. An empty IMEI passes like an absent one, and the
  // last case shows that one bad field does not hide the other.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, {}},
           {"", 576, {}},
           {kValidImei, 1500, {}},
           {"490154203237519", std::nullopt, {"imei"}},
           {"49015420323751a", std::nullopt, {"imei"}},
           {too_long, std::nullopt, {"imei"}},
           {std::nullopt, 575, {"interface_mtu"}},
           {std::nullopt, 1501, {"interface_mtu"}},
           {"1", 0, {"imei", "interface_mtu"}},
       }) {
    SCOPED_TRACE(c.imei.value_or("(none)") + " / " + (c.mtu ? std::to_string(*c.mtu) : "(none)"));
    auto leg = new_mbb();
    leg->imei = c.imei;
    leg->interface_mtu = c.mtu;
    std::vector<std::string> failing;
    for (const auto& [field, messages] : validation_errors(*leg)) failing.push_back(field);
    EXPECT_EQ(failing, c.failing);
  }
  auto low = new_mbb();
  low->interface_mtu = 575;
  // The loop above compares field names only; this pins the text as well, including the limit of
  // 576 that it quotes.
  EXPECT_EQ(validation_errors(*low),
            (FieldErrors{{"interface_mtu", {zkcore::platform::messages::below_minimum(576)}}}));
}

TEST_F(MobileBroadbandLegTest, ImeiIsUniqueAmongLegsThatHoldOne) {
  auto first = new_mbb();
  first->imei = kValidImei;
  first->save();
  // Any number of legs may hold none; an empty text is stored as none.
  for (std::optional<std::string> none : {std::optional<std::string>{}, std::optional<std::string>{""},
                                          std::optional<std::string>{}, std::optional<std::string>{""}}) {
    // Each kind of empty value comes round twice. Were "" stored as it is, the second one would
    // collide under the unique rule, whereas SQL lets a unique column hold many nulls.
    auto leg = new_mbb();
    leg->imei = none;
    EXPECT_TRUE(validation_errors(*leg).empty());
    leg->save();
    EXPECT_EQ(reloaded(*leg)->imei, std::nullopt);
  }

  // Stays unsaved: validation finds the stored leg with the same IMEI, and the save after it has
  // to be refused by the store's own constraint.
  auto duplicate = new_mbb();
  duplicate->imei = kValidImei;
  FieldErrors errors = validation_errors(*duplicate);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "imei");
  // The store refuses it too, when validation is skipped.
  EXPECT_THROW(duplicate->save(), zkcore::platform::IntegrityError);

  // The leg itself does not count as a duplicate.
  EXPECT_TRUE(validation_errors(*first).empty());
  // Validation goes on using the same session after the refused save, so that failure must leave
  // the session usable.
  auto other = new_mbb();
  other->imei = kOtherValidImei;
  EXPECT_TRUE(validation_errors(*other).empty());
}

TEST_F(MobileBroadbandLegTest, AProfileInUseCannotBeDeleted) {
  // The returned object is dropped at once. The stored row is what protects the profile, not the
  // instance in memory.
  saved_mbb();
  EXPECT_THROW(zkcore::platform::delete_record(*allowed_), zkcore::platform::ProtectedError);
  // The refusal must also leave the profile's row in place.
  EXPECT_TRUE(MobileBroadbandProviderProfile::objects(*session_).filter("pk", *allowed_->id).exists());
}

TEST_F(MobileBroadbandLegTest, TextFormsAndTypes) {
  auto unsaved = new_mbb();
  // A leg without an id prints "None" where the number would stand.
  EXPECT_EQ(unsaved->str(), "Mobile Broadband leg None");
  auto leg = saved_mbb();
  const std::string id = std::to_string(*leg->id);
  EXPECT_EQ(leg->str(), "Mobile Broadband leg " + id);
  // Changed in memory and not saved, so str() has to read the current member and not the store.
  leg->failover = true;
  EXPECT_EQ(leg->str(), "Mobile Broadband leg " + id + ", failover");

  // The same row fetched through the base type. Code that holds just a Leg must get the same
  // answers about its concrete type as code that holds the derived record.
  auto as_leg = Leg::objects(*session_).get(*leg->id);
  for (const Leg* asked : {static_cast<const Leg*>(leg.get()), static_cast<const Leg*>(as_leg.get())}) {
    EXPECT_EQ(asked->get_type_str(), "mobilebroadbandleg");
    EXPECT_EQ(&asked->leg_class(), &MobileBroadbandLeg::record_type());
    EXPECT_EQ(&asked->subclass().status_class(), &MobileBroadbandLegStatus::record_type());
  }
  EXPECT_EQ(&MobileBroadbandLeg::get_status_class(), &MobileBroadbandLegStatus::record_type());
}

// Adds a receiver for the DHCP renewal signal and a log capture to the leg fixture. Each event
// notes how many log records existed when it arrived, which lets a test prove the order of signal
// and log line.
class RenewDhcpTest : public MobileBroadbandLegTest {
 protected:
  void SetUp() override {
    MobileBroadbandLegTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The receiver reads capture_, which is assigned just after it is connected, so no renewal may
    // be sent before SetUp ends.
    host_->signals().leg_renewed_dhcp.connect([this](const zkcore::platform::ChildEvent& e) {
      // Throws before the event is recorded, so a failing receiver leaves events_ as it was.
      if (fail_) throw std::runtime_error("receiver failed");
      // The count covers every captured record, not just renewal lines. A test that relies on it
      // has to clear the capture right before the call.
      events_.push_back({e.sender, &e.instance, e.user, capture_->records().size()});
    });
    capture_ = host_->logging().capture();
  }

  // Collects the renewal lines of the module's logger and skips whatever else it logged. The level
  // check sits here, so each test that reads the lines also checks that they are at info level.
  std::vector<std::string> renew_lines() const {
    std::vector<std::string> lines;
    for (const zkcore::platform::LogRecord& record : capture_->of(zkcore::leg::kModuleLoggerName)) {
      if (record.message.starts_with("Renew DHCP")) {
        EXPECT_EQ(record.level, zkcore::platform::LogLevel::info);
        lines.push_back(record.message);
      }
    }
    return lines;
  }

  struct Event {
    const zkcore::platform::RecordType* sender;
    // Does not own the leg. It is kept to compare addresses and means something only while that
    // leg is alive.
    const zkcore::platform::Record* instance;
    std::shared_ptr<zkcore::platform::User> user;
    std::size_t lines_before;
  };
  std::vector<Event> events_;
  bool fail_ = false;
  std::shared_ptr<zkcore::platform::LogCapture> capture_;
};

TEST_F(RenewDhcpTest, OfflineLegLogsWithoutSignal) {
  auto leg = saved_mbb();
  leg->link_mode = "offline";
  // Cleared after the save, so that the lines checked below come from the renewal alone.
  capture_->clear();
  leg->renew_dhcp(stored<zkcore::platform::User>());
  EXPECT_TRUE(events_.empty());
  // An offline leg still logs exactly one line, even though no signal goes out.
  EXPECT_EQ(renew_lines(), std::vector<std::string>{"Renew DHCP on " + leg->str()});
}

TEST_F(RenewDhcpTest, EnabledLegSignalsThenLogs) {
  for (std::string mode : {"active", "idle"}) {
    SCOPED_TRACE(mode);
    auto leg = saved_mbb();
    leg->link_mode = mode;
    std::shared_ptr<zkcore::platform::User> user = zkcore::platform::create<zkcore::platform::User>(*session_);
    user->username = "operator-" + mode;
    zkcore::platform::save_record(*user);
    // Events and log lines from the first mode would otherwise still be there in the second round
    // and break the counts below.
    events_.clear();
    capture_->clear();
    leg->renew_dhcp(user);
    ASSERT_EQ(events_.size(), 1u);
    // The sender is the concrete record type and not Leg, so a receiver can tell the kinds of leg
    // apart.
    EXPECT_EQ(events_[0].sender, &MobileBroadbandLeg::record_type());
    EXPECT_EQ(events_[0].instance, leg.get());
    EXPECT_EQ(events_[0].user, user);
    // Zero records at that moment proves that the signal went out first. Had the line been logged
    // before it, this would be 1.
    EXPECT_EQ(events_[0].lines_before, 0u);
    EXPECT_EQ(renew_lines(), std::vector<std::string>{"Renew DHCP on " + leg->str()});
  }
}

TEST_F(RenewDhcpTest, WithoutUserTheSignalCarriesNone) {
  auto leg = saved_mbb();
  leg->renew_dhcp();
  // No link mode was set here, so a new leg's default mode also counts as enabled.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].user, nullptr);
}

TEST_F(RenewDhcpTest, AFailingReceiverReachesTheCallerAndNothingIsLogged) {
  auto leg = saved_mbb();
  fail_ = true;
  capture_->clear();
  // The exception is neither swallowed nor logged as a renewal: the log line comes after the
  // signal, so a throw from a receiver prevents it.
  EXPECT_THROW(leg->renew_dhcp(), std::runtime_error);
  EXPECT_TRUE(renew_lines().empty());
}

TEST_F(MobileBroadbandLegTest, AccessPointSettingsFollowTheStoredProfile) {
  auto leg = saved_mbb();
  EXPECT_EQ(leg->apn(), "internet.example");
  EXPECT_EQ(leg->username(), "apn-user");
  EXPECT_EQ(leg->password(), test_support::kApnPassword);

  // Changed through another instance of the profile: nothing is cached.
  auto profile = MobileBroadbandProviderProfile::objects(*session_).get(*allowed_->id);
  // The leg and allowed_ still exist with the old values in memory. The new ones can reach the leg
  // only if it reads the profile again.
  profile->apn = "changed.example";
  profile->apn_username = "changed-user";
  profile->apn_password = "changed-pw";
  zkcore::platform::save_record(*profile);
  EXPECT_EQ(leg->apn(), "changed.example");
  EXPECT_EQ(leg->username(), "changed-user");
  EXPECT_EQ(leg->password(), "changed-pw");
  nlohmann::ordered_json document = leg->get_config_dict_v1();
  EXPECT_EQ(document["apn"], "changed.example");
  EXPECT_EQ(document["username"], "changed-user");
  EXPECT_EQ(document["password"], "changed-pw");

  auto without = new_mbb();
  without->provider.set_id(std::nullopt);
  // Without a provider the lookup throws; it does not return an empty access point name that might
  // be taken for a setting.
  EXPECT_THROW(without->apn(), MobileBroadbandProviderProfile::DoesNotExist);
}

TEST_F(MobileBroadbandLegTest, EachDocumentReadsTheProfileAsItIsStoredThen) {
  auto leg = saved_mbb();
  // Building one document before the change matters: a profile remembered from this call would
  // show up as old values in the next one.
  EXPECT_EQ(leg->get_config_dict_v1()["apn"], "internet.example");
  auto profile = MobileBroadbandProviderProfile::objects(*session_).get(*allowed_->id);
  profile->apn = "changed.example";
  profile->apn_password = "changed-pw";
  zkcore::platform::save_record(*profile);
  nlohmann::ordered_json v1 = leg->get_config_dict_v1();
  EXPECT_EQ(v1["apn"], "changed.example");
  // Not changed above, so it must keep its value while the settings around it move.
  EXPECT_EQ(v1["username"], "apn-user");
  EXPECT_EQ(v1["password"], "changed-pw");
  EXPECT_EQ(leg->apn(), "changed.example");
}

TEST_F(MobileBroadbandLegTest, LegacyLegIsTheRecordWithTheLegsId) {
  auto leg = saved_mbb();
  EXPECT_THROW(leg->legacy_leg(), zkcore::platform::LegacyMobileBroadbandLeg::DoesNotExist);
  auto legacy = zkcore::platform::create<zkcore::platform::LegacyMobileBroadbandLeg>(*session_);
  // The two records are tied by having the same id, not by a reference field, so the id is set by
  // hand.
  legacy->id = leg->id;
  legacy->note = "old form";
  // With the id already set, force_insert asks for a new row and not an update of an existing one.
  zkcore::platform::save_record(*legacy, {.force_insert = true});
  auto found = leg->legacy_leg();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, leg->id);
  EXPECT_EQ(found->note, "old form");
  // A leg that was never saved has no id to look up, and still answers with the same exception as
  // a leg without a legacy record.
  EXPECT_THROW(new_mbb()->legacy_leg(), zkcore::platform::LegacyMobileBroadbandLeg::DoesNotExist);
}

TEST_F(MobileBroadbandLegTest, ConfigurationDocuments) {
  auto leg = new_mbb();
  leg->imei = kValidImei;
  leg->sim_pin = "4321";
  // Roaming defaults to true, so false shows that the document carries the leg's own value.
  leg->roaming = false;
  leg->access_modes = {"4g", "3g"};
  leg->radio_bands = {"eutran-3"};
  leg->interface_mtu = 1400;
  leg->save();

  nlohmann::ordered_json v1 = leg->get_config_dict_v1();
  std::vector<std::string> keys;
  // ordered_json keeps keys in insertion order, so this compares the order of the document as well
  // as its contents.
  for (const auto& [key, value] : v1.items()) keys.push_back(key);
  // A copy, so that the names appended below do not alter the list that belongs to Leg.
  std::vector<std::string> expected_keys = Leg::leg_config_update_fields;
  for (const std::string& name : MobileBroadbandLeg::mobile_broadband_config_update_fields) {
    expected_keys.push_back(name);
  }
  expected_keys.push_back("minimum_mtu");
  expected_keys.push_back("interface_mac");
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(v1["imei"], kValidImei);
  EXPECT_EQ(v1["sim_pin"], "4321");
  EXPECT_EQ(v1["roaming"], false);
  EXPECT_EQ(v1["access_modes"], nlohmann::ordered_json({"4g", "3g"}));
  EXPECT_EQ(v1["radio_bands"], nlohmann::ordered_json({"eutran-3"}));
  EXPECT_EQ(v1["mock"], false);
  EXPECT_EQ(v1["interface_mtu"], 1400);
  EXPECT_EQ(v1["apn"], "internet.example");
  EXPECT_EQ(v1["username"], "apn-user");
  EXPECT_EQ(v1["password"], test_support::kApnPassword);
  EXPECT_EQ(v1["type"], "mobilebroadband");
  EXPECT_EQ(v1["minimum_mtu"], 0);
  EXPECT_EQ(v1["interface_mac"], "");
  // Passing false changes neither the keys nor the values, even after an earlier call has built
  // the document.
  EXPECT_EQ(leg->get_config_dict_v1(false), v1);

  nlohmann::ordered_json v2 = leg->get_config_dict_v2();
  EXPECT_FALSE(v2.contains("interface_mac"));
  EXPECT_EQ(v2["minimum_mtu"], 0);

  // What was sent is recorded; a changed setting is a change of version 1.
  leg->sim_pin = "8765";
  // The leg has not been saved since the PIN changed, so the comparison uses the value in memory.
  // Just the changed key is returned, not the whole document.
  EXPECT_EQ(leg->get_config_changes_v1(), nlohmann::ordered_json({{"sim_pin", "8765"}}));
}

TEST_F(MobileBroadbandLegTest, SavingAndDeletingTellTheBondOnceEach) {
  // Asks the bond again at every call, so each check sees the running total: 1 after the first
  // save, 2 after the second, 3 after the removal.
  auto leg_updates = [this] { return bond_->leg_updates(); };
  auto leg = new_mbb();
  leg->save();
  EXPECT_EQ(leg_updates(), 1);

  auto status = zkcore::platform::create<MobileBroadbandLegStatus>(*session_);
  status->leg.set_id(leg->id);
  status->reporter.set_id(bonder_->id);
  // A value that must be gone after the speed change. Saving this status adds nothing to the
  // bond's count, which goes from 1 straight to 2 with the next save of the leg.
  status->adjusted_tx_rate = 5.0;
  zkcore::platform::save_record(*status);

  // A speed change clears the rates adjusted by the mobile broadband reports.
  leg->up_speed += 1;
  leg->save();
  EXPECT_EQ(leg_updates(), 2);
  // Read from the store, because the status object in memory still holds 5.0.
  EXPECT_EQ(MobileBroadbandLegStatus::objects(*session_).get(*status->id)->adjusted_tx_rate, std::nullopt);

  // Removal also has to take the leg's status rows with it. The leg keeps its id in memory
  // afterwards, and the checks below depend on that.
  leg->remove();
  EXPECT_EQ(leg_updates(), 3);
  EXPECT_FALSE(Leg::objects(*session_).filter("pk", *leg->id).exists());
  EXPECT_FALSE(MobileBroadbandLegStatus::objects(*session_).filter("pk", *status->id).exists());
}

TEST_F(MobileBroadbandLegTest, SecretsReachTheDocumentsButNoLogLine) {
  const std::string pin = test_support::kSimPin;
  // The search below matches anywhere in a message, so a secret has to be a text that could not
  // turn up there by chance, as a short number might inside an id.
  const std::string new_pin = "PIN-3k4w";
  const std::string password = allowed_->apn_password;
  // Set before anything runs, so that debug lines are captured and searched too.
  host_->logging().set_level(zkcore::platform::LogLevel::debug);
  auto capture = host_->logging().capture();

  auto leg = new_mbb();
  leg->sim_pin = pin;
  leg->save();
  EXPECT_EQ(leg->get_config_dict_v1()["sim_pin"], pin);
  EXPECT_EQ(leg->get_config_dict_v1()["password"], password);
  leg->sim_pin = new_pin;
  // An invalid mode forces validation to fail while the new PIN is on the leg, which brings the
  // error path into the check. The save that follows still works, since it does not validate.
  leg->access_modes = {"bad"};
  EXPECT_THROW(zkcore::platform::full_clean(*leg), zkcore::platform::ValidationError);
  leg->save();
  leg->renew_dhcp();
  leg->remove();

  // With no records at all, the loop below would pass without having checked anything.
  ASSERT_FALSE(capture->records().empty());
  for (const zkcore::platform::LogRecord& record : capture->records()) {
    for (const std::string& secret : {pin, new_pin, password}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

}  // namespace
