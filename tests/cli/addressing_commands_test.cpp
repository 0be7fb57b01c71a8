// legctl addressing create, list and delete through the real binary, and the
// interface leg that cannot be updated until it has an addressing the nodes'
// legacy configuration can describe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legctl_store_test.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The shared fixture with a shorthand for creating addressings. The tests count on data they do
// not create: leg 11 starts without an addressing, and leg 10 has the DHCP addressing with id 1.
// An addressing added to either leg beforehand would break the counts and the refusals below.
class AddressingCommandsTest : public test_support::LegctlStoreTest {
 protected:
  // `args` starts with the kind, followed by its FIELD=VALUE settings. Gives the new id, or 0 when
  // the reply has no "id".
  std::int64_t create_addressing(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"addressing", "create", "11"};
    command.insert(command.end(), args.begin(), args.end());
    return json(command).value("id", std::int64_t{0});
  }
};

// Leg 11 has no addressing: an update is refused as the configuration error
// it is, naming what is missing and how to add it, until it has a DHCP, PPPoE
// or static IPv4 one (AutoIPv6 and static IPv6 do not serve).
TEST_F(AddressingCommandsTest, AnInterfaceLegIsUpdatedOnceItHasALegacyAddressing) {
  // Each call passes a note of its own, so that a refused update that was stored after all would
  // show up in the leg's note later.
  auto refused_update = [&](const std::string& note) {
    Json error = json_error({"leg", "update", "11", "note=" + note}, 1);
    EXPECT_EQ(error["error"], "invalid_configuration");
    // No field is named: the values given are fine, it is the leg that lacks something.
    EXPECT_EQ(error["fields"], Json::object());
    EXPECT_THAT(error.value("message", ""),
                AllOf(HasSubstr("leg 11: Interface Leg doesn't have valid addressing for legacy configuration."),
                      HasSubstr("needs a DHCP, PPPoE or static IPv4 addressing"),
                      HasSubstr("`legctl addressing create 11 dhcp`")));
  };
  refused_update("first");
  // Reading the version 1 document meets the same obstacle as the update does.
  Json config = json_error({"leg", "config", "11", "--version", "1"}, 1);
  EXPECT_EQ(config["error"], "invalid_configuration");

  // Two addressings now exist, but neither gives an IPv4 setup, so the second refusal shows that
  // having an addressing is not enough.
  create_addressing({"autoipv6"});
  create_addressing({"static", "ip=2001:db8::10/64"});
  refused_update("second");
  // The empty note proves that neither "first" nor "second" was stored.
  EXPECT_EQ(json({"leg", "show", "11"})["note"], "");
  LegctlOutcome text = legctl({"leg", "update", "11", "note=third"});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.err, HasSubstr("legctl: error: leg 11: Interface Leg doesn't have valid addressing"));

  // The AutoIPv6 and IPv6 addressings stay in place, so the version 1 document below also has to
  // pick the IPv4 one among three.
  create_addressing({"static", "ip=192.0.2.10/24", "gateway=192.0.2.1"});
  EXPECT_EQ(json({"leg", "update", "11", "note=at last"})["note"], "at last");
  Json v1 = json({"leg", "config", "11", "--version", "1"});
  EXPECT_EQ(v1["type"], "static");
  EXPECT_EQ(v1["ip"], "192.0.2.10");
  EXPECT_EQ(v1["netmask"], "255.255.255.0");
  EXPECT_EQ(v1["gateway"], "192.0.2.1");
}

// An interface leg is created without an addressing: it is saved (exit 0)
// with a warning that says what to add before it can be updated.
TEST_F(AddressingCommandsTest, AnInterfaceLegCreatedWithoutAnAddressingIsSavedWithAWarning) {
  LegctlOutcome text = legctl({"leg", "create", "interfaceleg", "bond=1", "interface=1"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("Interface leg"));
  EXPECT_THAT(text.err, testing::MatchesRegex("legctl: warning: leg [0-9]+ has no addressing yet, and cannot be "
                                              "updated until it has one\\. .*`legctl addressing create [0-9]+ "
                                              "dhcp` \\(or pppoe, static\\)\\.\n"));

  LegctlOutcome json_run = legctl({"--json", "leg", "create", "interfaceleg", "bond=1", "interface=1"});
  EXPECT_EQ(json_run.status, 0) << json_run.err;
  const std::int64_t id = Json::parse(json_run.out).value("id", std::int64_t{0});
  Json warning = Json::parse(json_run.err, nullptr, false);
  EXPECT_EQ(warning.value("warning", ""), "no_addressing") << json_run.err;
  EXPECT_EQ(warning["leg"].value("id", std::int64_t{0}), id);
  EXPECT_THAT(warning.value("message", ""), HasSubstr("`legctl addressing create " + std::to_string(id) + " dhcp`"));

  LegctlOutcome mobile = legctl({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"});
  EXPECT_EQ(mobile.status, 0) << mobile.err;
  EXPECT_EQ(mobile.err, "");
}

// Creates one addressing per case and collects the expected documents, which are then compared
// with the lists and used to delete each one again.
TEST_F(AddressingCommandsTest, EachKindIsCreatedListedAndDeleted) {
  struct Case {
    std::string kind;
    std::vector<std::string> args;
    // The settings the reply must show between "leg" and "text". Json keeps member order and
    // compares it too, so the order written here matters.
    Json fields;
    const char* verbose;
  };
  // The PPPoE case has to stay last: the checks with back() and the end of the table pattern look
  // for it there.
  const Case cases[] = {
      {"dhcp", {}, Json::object(), "DHCP addressing"},
      {"autoipv6", {}, Json::object(), "AutoIPv6 addressing"},
      {"static",
       {"ip=192.0.2.10/24", "gateway=192.0.2.1"},
       {{"ip", "192.0.2.10/24"}, {"gateway", "192.0.2.1"}},
       "static addressing"},
      {"static", {"ip=2001:db8::10/64"}, {{"ip", "2001:db8::10/64"}, {"gateway", nullptr}}, "static addressing"},
      {"pppoe",
       {"username=customer", "--secret-file", "password=-"},
       {{"username", "customer"}, {"password", "********"}},
       "PPPoE addressing"},
  };
  // Given on standard input to each create, though only the PPPoE case asks for it with
  // `password=-`. The line ending added there must not become part of the password.
  const std::string password = "pppoe-s3cret";
  Json created = Json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> args = {"addressing", "create", "11", c.kind};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    LegctlOutcome outcome = legctl(args, {}, password + "\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    Json document = Json::parse(outcome.out);
    // The id cannot be known beforehand, so it is taken from the reply, and the text is built
    // around it: id 4 gives "static addressing 4 of leg 11".
    Json expected = {{"id", document["id"]}, {"kind", c.kind}, {"leg", 11}};
    for (const auto& [name, value] : c.fields.items()) expected[name] = value;
    expected["text"] = std::string(c.verbose) + " " + document["id"].dump() + " of leg 11";
    EXPECT_EQ(document, expected);
    created.push_back(expected);
  }
  // Compared as arrays, so the list must also come in the order of creation.
  EXPECT_EQ(json({"addressing", "list", "--leg", "11"}), created);
  Json all = json({"addressing", "list"});
  // The one more is the DHCP addressing of leg 10, which comes first.
  ASSERT_EQ(all.size(), created.size() + 1);
  EXPECT_EQ(all[0]["text"], "DHCP addressing 1 of leg 10");
  EXPECT_EQ(json({"addressing", "list", "--leg", "11", "--show-secrets"}).back()["password"], password);

  LegctlOutcome table = legctl({"addressing", "list", "--leg", "11"});
  // Column widths depend on the content, hence the patterns. The masked password is eight
  // asterisks, whatever the length of the real one.
  EXPECT_THAT(table.out,
              AllOf(testing::StartsWith("ID  LEG  KIND      SETTINGS\n"),
                    testing::ContainsRegex("\n[0-9]+ +11 +static +ip=192.0.2.10/24 gateway=192.0.2.1\n"),
                    testing::ContainsRegex("pppoe +username=customer password=\\*{8}\n$"), Not(HasSubstr(password))));

  // The reply to a delete still describes the addressing, but without its settings. Deleting the
  // same id again must fail with status 3, which shows that it is gone.
  for (const Json& addressing : created) {
    const std::string id = addressing["id"].dump();
    Json deleted = json({"addressing", "delete", id, "--user", "admin"});
    EXPECT_EQ(deleted, Json({{"id", addressing["id"]},
                             {"kind", addressing["kind"]},
                             {"leg", 11},
                             {"text", addressing["text"]},
                             {"deleted", true}}));
    EXPECT_EQ(json_error({"addressing", "delete", id}, 3)["message"], "no addressing has id " + id);
  }
  EXPECT_EQ(legctl({"addressing", "list", "--leg", "11"}).out, "No addressings\n");
  // The addressing of leg 10 is left alone by the deletes.
  EXPECT_EQ(json({"addressing", "list"}).size(), 1u);
}

// Each refusal with its exit status, kind and message; none stores anything.
TEST_F(AddressingCommandsTest, RefusalsNameTheFieldAndTheReason) {
  // A leg of the other type, for the case that tries to give it an addressing.
  const std::string mobile =
      std::to_string(json({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"}).value("id", 0));
  // The file exists and can be read, so the refusal must come from the field not being a secret.
  const std::string secret = write_file("secret", "s3cret");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string kind;
    std::string message;
    Json fields;
  };
  // Status 1 goes with bad values, 2 with a wrong command line and 3 with a missing record. An
  // empty message matches any text; in those cases the reasons are in `fields`, and the static
  // case expects both of its bad fields at once.
  const Case cases[] = {
      {{"create", "11", "bogus"},
       2,
       "usage",
       "unknown addressing kind \"bogus\" (known: dhcp, pppoe, autoipv6, static)",
       Json::object()},
      {{"create", "11", "dhcp", "leg=10"},
       2,
       "usage",
       "field \"leg\" cannot be set: it is given as LEG",
       Json::object()},
      {{"create", "11", "dhcp", "ip=192.0.2.1/24"},
       2,
       "usage",
       "unknown field \"ip\" of DHCP addressing",
       Json::object()},
      {{"create", "11", "pppoe", "username=u", "--secret-file", "username=" + secret},
       2,
       "usage",
       "field \"username\" is not a secret",
       Json::object()},
      {{"create", "11", "static", "ip=192.0.2.10/33", "gateway=nowhere"},
       1,
       "validation",
       "",
       Json::parse(R"({"ip": ["\"192.0.2.10/33\" is not a valid IPv4 or IPv6 address with prefix length."],
                       "gateway": ["\"nowhere\" is not a valid IPv4 or IPv6 address."]})")},
      {{"create", "11", "pppoe"}, 1, "validation", "", Json::parse(R"({"username": ["This field cannot be blank."]})")},
      {{"create", "999", "dhcp"}, 3, "not_found", "no leg has id 999", Json::object()},
      {{"create", mobile, "dhcp"}, 2, "usage", "is not an interface leg: only those have addressings", Json::object()},
      {{"delete", "999"}, 3, "not_found", "no addressing has id 999", Json::object()},
      {{"delete", "1", "--user", "nobody"}, 3, "not_found", "no user is named \"nobody\"", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "addressing");
    Json error = json_error(args, c.status);
    EXPECT_EQ(error["error"], c.kind);
    EXPECT_THAT(error.value("message", ""), HasSubstr(c.message));
    EXPECT_EQ(error["fields"], c.fields);
  }
  // The addressing with id 1 is the one that was there before: no refused create added one, and
  // the delete by an unknown user did not remove it.
  Json left = json({"addressing", "list"});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], 1);

  // The first element spells out its type so that the braced lists after it can convert to it.
  for (std::vector<std::string> args : {std::vector<std::string>{"addressing"},
                                        {"addressing", "create"},
                                        {"addressing", "list"},
                                        {"addressing", "delete"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    args.push_back("--help");
    LegctlOutcome help = legctl(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, AllOf(HasSubstr("Usage: legctl addressing"), HasSubstr("Example:\n  ")));
  }
}

}  // namespace
