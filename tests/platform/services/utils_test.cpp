// The helpers record types use: the Luhn validator, fresh empty lists,
// subnormal numbers, and signals matched by sender.

#include "zkcore_leg/platform/orm/utils.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "support/sample_records.h"
#include "zkcore_leg/platform/services/signal.h"

namespace {

TEST(LuhnValidatorTest, AcceptsOnlyDigitTextsWithTheirCheckDigit) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"490154203237518", true},   // an IMEI
      {"490154203237517", false},  // its check digit changed
      {"79927398713", true},      {"0", true}, {"18", true}, {"", false}, {"4901 5420 3237 518", false},
      {"49015420323751a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = zkcore::platform::luhn_validator(std::string(c.text));
    EXPECT_EQ(!message.has_value(), c.valid);
    if (message) {
      EXPECT_EQ(*message, "\"" + std::string(c.text) + "\" fails the Luhn check digit test.");
    }
  }
}

TEST(HandleDenormalTest, SubnormalBecomesZeroAndEverythingElseStays) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(zkcore::platform::handle_denormal(tiny), 0.0);
  EXPECT_EQ(zkcore::platform::handle_denormal(-1e-310), 0.0);
  EXPECT_EQ(zkcore::platform::handle_denormal(std::numeric_limits<double>::min()), std::numeric_limits<double>::min());
  EXPECT_EQ(zkcore::platform::handle_denormal(0.0), 0.0);
  EXPECT_EQ(zkcore::platform::handle_denormal(42.5), 42.5);
  EXPECT_EQ(zkcore::platform::handle_denormal(std::nullopt), std::nullopt);
}

struct Event {
  const zkcore::platform::RecordType* sender;
  int value;
};

TEST(SignalTest, ReceiversHearTheirExactSenderInConnectionOrder) {
  zkcore::platform::Signal<Event> signal("changed");
  const zkcore::platform::RecordType* owner = &test_support::Owner::record_type();
  const zkcore::platform::RecordType* group = &test_support::Group::record_type();
  std::vector<std::string> heard;
  signal.connect([&](const Event& e) { heard.push_back("owner " + std::to_string(e.value)); }, owner);
  signal.connect([&](const Event& e) { heard.push_back("any " + std::to_string(e.value)); });
  signal.connect([&](const Event& e) { heard.push_back("group " + std::to_string(e.value)); }, group);

  signal.send({owner, 1});
  signal.send({group, 2});
  EXPECT_EQ(heard, (std::vector<std::string>{"owner 1", "any 1", "any 2", "group 2"}));
  EXPECT_EQ(signal.receivers_for(owner), 2u);
}

TEST(SignalTest, ReceiverErrorReachesTheSenderAndStopsLaterReceivers) {
  zkcore::platform::Signal<Event> signal("changed");
  int later_runs = 0;
  signal.connect([](const Event&) { throw std::runtime_error("receiver failed"); });
  signal.connect([&](const Event&) { ++later_runs; });
  EXPECT_THROW(signal.send({nullptr, 0}), std::runtime_error);
  EXPECT_EQ(later_runs, 0);
}

}  // namespace
